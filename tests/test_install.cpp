// Checks the installation and the Debian packages: `cmake --install` of the build tree into a
// scratch prefix gives working programs, the compressed manual page with its link, the bash
// completion and the copyright file; cpack builds a package per component with those contents,
// stripped programs and a maintainer field, and lintian finds no error in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_tools.h"
#include "test_support.h"

namespace narvo::test {
namespace {

std::string readText(const fs::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes of a gzip file, decompressed by gzip itself.
Bytes gunzip(const fs::path& file) {
    const RunResult run =
        runProgram(findOnPath("gzip"), {"-dc", file.string()}, file.parent_path());
    EXPECT_EQ(run.status, 0) << file << " is not a gzip file: " << run.errors;
    return toBytes(run.output);
}

void expectLinkTo(const fs::path& link, const std::string& target) {
    ASSERT_TRUE(fs::is_symlink(link)) << link << " is not a symbolic link";
    EXPECT_EQ(fs::read_symlink(link).string(), target) << link;
}

TEST(Install, InstalledProgramsConvertAndTheirFilesAreInPlace) {
    const std::string cmake = findOnPath("cmake");
    if (cmake.empty()) GTEST_SKIP() << notInstalled("cmake");

    // cmake --install writes its list of installed files into the build tree; the test puts
    // back what was there before.
    struct ManifestKept {
        fs::path path = fs::path(NARVO_BUILD_DIR) / "install_manifest.txt";
        bool existed = fs::exists(path);
        Bytes contents = existed ? readFile(path) : Bytes{};
        ~ManifestKept() {
            std::error_code ec;
            if (existed)
                writeFile(path, contents);
            else
                fs::remove(path, ec);
        }
    } manifest;

    ScratchDir prefix;
    const RunResult install = runProgram(
        cmake, {"--install", NARVO_BUILD_DIR, "--prefix", prefix.path().string()}, prefix.path());
    ASSERT_EQ(install.status, 0) << install.output << install.errors;

    const fs::path narvo = prefix / "bin/narvo";
    const fs::path narvo16 = prefix / "bin/narvo16";
    ASSERT_EQ(::access(narvo.c_str(), X_OK), 0) << "bin/narvo is not installed as an executable";
    ASSERT_EQ(::access(narvo16.c_str(), X_OK), 0)
        << "bin/narvo16 is not installed as an executable";

    // One manual page, compressed, and narvo16's name for it.
    const fs::path man1 = prefix / "share/man/man1";
    ASSERT_TRUE(fs::is_regular_file(man1 / "narvo.1.gz"))
        << "share/man/man1/narvo.1.gz is not installed";
    EXPECT_EQ(gunzip(man1 / "narvo.1.gz"), readFile(fs::path(NARVO_SOURCE_DIR) / "docs/narvo.1"));
    expectLinkTo(man1 / "narvo16.1.gz", "narvo.1.gz");
    EXPECT_FALSE(fs::exists(man1 / "narvo.1")) << "the uncompressed page is installed as well";

    const fs::path completions = prefix / "share/bash-completion/completions";
    ASSERT_TRUE(fs::is_regular_file(completions / "narvo"));
    EXPECT_EQ(readFile(completions / "narvo"),
              readFile(fs::path(NARVO_SOURCE_DIR) / "completion/narvo.bash"));
    expectLinkTo(completions / "narvo16", "narvo");

    EXPECT_EQ(readFile(prefix / "share/doc/narvo/copyright"),
              readFile(fs::path(NARVO_SOURCE_DIR) / "packaging/copyright"));

    // Host text round trip in place with the installed narvo; narvo16 reads what narvo wrote.
    ScratchDir work;
    const std::string text =
        "Quarterly report\r\nRevenue 1200\r\nCosts    900\r\nRevenue 1200\r\nCosts    900\r\n";
    writeFile(work / "report.txt", text);

    const RunResult compress = runProgram(narvo.string(), {"report.txt"}, work.path());
    ASSERT_EQ(compress.status, 0) << compress.output;
    const Bytes compressed = readFile(work / "report.txt");
    EXPECT_NE(compressed, toBytes(text)) << "compression left the file unchanged";
    ASSERT_GE(compressed.size(), 12u);
    EXPECT_EQ(compressed[0], 5) << "not a host SPACK file";
    EXPECT_EQ(compressed.size() % 1024, 0u) << "host file not padded to 1024-byte blocks";
    writeFile(work / "copy.spk", compressed);

    const RunResult decompress = runProgram(narvo.string(), {"report.txt"}, work.path());
    ASSERT_EQ(decompress.status, 0) << decompress.output;
    EXPECT_EQ(readFile(work / "report.txt"), toBytes(text));

    const RunResult decompress16 =
        runProgram(narvo16.string(), {"copy.spk", "restored.txt"}, work.path());
    ASSERT_EQ(decompress16.status, 0) << decompress16.output;
    EXPECT_EQ(readFile(work / "restored.txt"), toBytes(text));

    // No temporary file is left behind.
    EXPECT_EQ(work.names(), (std::vector<std::string>{"copy.spk", "report.txt", "restored.txt"}));
}

// The components the build configured for packaging, from the configuration cpack reads.
std::vector<std::string> packagedComponents() {
    const std::string config = readText(fs::path(NARVO_BUILD_DIR) / "CPackConfig.cmake");
    std::smatch match;
    if (!std::regex_search(config, match,
                           std::regex(R"re(set\(CPACK_COMPONENTS_ALL "([^"]*)"\))re")))
        return {};
    std::vector<std::string> result;
    std::istringstream in(match[1].str());
    for (std::string item; std::getline(in, item, ';');) result.push_back(item);
    return result;
}

// The packages cpack writes for the build tree, once per test program run: building them takes
// a few seconds.
class Packages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cpack_ = findOnPath("cpack");
        dpkgDeb_ = findOnPath("dpkg-deb");
        if (cpack_.empty() || dpkgDeb_.empty()) return;
        // The packages the build's fixture made for this ctest run, when there are any.
        if (const char* built = std::getenv("NARVO_TEST_PACKAGES");
            built != nullptr && fs::is_directory(built)) {
            packages_ = built;
            built_.status = 0;
            return;
        }
        output_ = new ScratchDir;
        packages_ = output_->path();
        // cpack writes a list of installed files per component into the build tree; they are
        // put back as they were. The lock on the configuration keeps the test programs that
        // run at the same time from doing this in between.
        const std::string config = std::string(NARVO_BUILD_DIR) + "/CPackConfig.cmake";
        const int lock = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        std::vector<std::pair<fs::path, std::optional<Bytes>>> manifests;
        for (const std::string& component : packagedComponents()) {
            const fs::path path =
                fs::path(NARVO_BUILD_DIR) / ("install_manifest_" + component + ".txt");
            manifests.emplace_back(path,
                                   fs::exists(path) ? std::optional(readFile(path)) : std::nullopt);
        }
        built_ = runProgram(cpack_, {"--config", config, "-B", output_->path().string()},
                            output_->path());
        for (const auto& [path, contents] : manifests) {
            std::error_code ec;
            if (contents)
                writeFile(path, *contents);
            else
                fs::remove(path, ec);
        }
        if (lock >= 0) ::close(lock);
    }
    static void TearDownTestSuite() {
        delete output_;
        output_ = nullptr;
    }
    void SetUp() override {
        if (cpack_.empty()) GTEST_SKIP() << notInstalled("cmake");
        if (dpkgDeb_.empty()) GTEST_SKIP() << notInstalled("dpkg-deb");
        ASSERT_EQ(built_.status, 0) << built_.output << built_.errors;
    }

    // The package files cpack wrote, by package name.
    static std::map<std::string, fs::path> packageFiles() {
        std::map<std::string, fs::path> result;
        for (const auto& entry : fs::directory_iterator(packages_)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".deb")
                result[name.substr(0, name.find('_'))] = entry.path();
        }
        return result;
    }
    static std::string field(const fs::path& deb, const std::string& name) {
        const RunResult run = runProgram(dpkgDeb_, {"-f", deb.string(), name}, deb.parent_path());
        EXPECT_EQ(run.status, 0) << run.errors;
        std::string value = run.output;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }
    // The package unpacked into a fresh directory.
    static fs::path unpack(const fs::path& deb, const ScratchDir& into) {
        const RunResult run =
            runProgram(dpkgDeb_, {"-x", deb.string(), into.path().string()}, into.path());
        EXPECT_EQ(run.status, 0) << run.errors;
        return into.path();
    }

    static std::string cpack_, dpkgDeb_;
    static ScratchDir* output_;
    static fs::path packages_;
    static RunResult built_;
};
std::string Packages::cpack_, Packages::dpkgDeb_;
ScratchDir* Packages::output_ = nullptr;
fs::path Packages::packages_;
RunResult Packages::built_;

TEST_F(Packages, OnePackagePerComponentAndTheLibraryDependsOnTheSameVersionOfNarvo) {
    const std::vector<std::string> components = packagedComponents();
    ASSERT_FALSE(components.empty()) << "no CPACK_COMPONENTS_ALL in CPackConfig.cmake";
    const std::map<std::string, std::string> packageOf{{"narvo", "narvo"}, {"dev", "libnarvo-dev"}};
    std::set<std::string> expected;
    for (const std::string& component : components) {
        ASSERT_TRUE(packageOf.count(component))
            << "component without a package name: " << component;
        expected.insert(packageOf.at(component));
    }
    EXPECT_TRUE(expected.count("narvo"));
    std::set<std::string> built;
    for (const auto& [name, file] : packageFiles()) built.insert(name);
    EXPECT_EQ(built, expected);

    const auto files = packageFiles();
    if (files.count("libnarvo-dev") != 0) {
        const fs::path dev = files.at("libnarvo-dev");
        const std::string version = field(files.at("narvo"), "Version");
        EXPECT_EQ(field(dev, "Version"), version);
        EXPECT_NE(field(dev, "Depends").find("narvo (= " + version + ")"), std::string::npos)
            << field(dev, "Depends");
        EXPECT_EQ(field(dev, "Section"), "libdevel");
        ScratchDir tree;
        const fs::path root = unpack(dev, tree);
        EXPECT_TRUE(fs::is_regular_file(root / "usr/share/doc/libnarvo-dev/copyright"));
        EXPECT_FALSE(fs::exists(root / "usr/bin")) << "the programs belong to the narvo package";
        // A shared library comes with its shlibs entry and the trigger that runs ldconfig.
        bool sharedLibrary = false;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename().string().find(".so.") != std::string::npos)
                sharedLibrary = true;
        if (sharedLibrary) {
            ScratchDir control;
            const RunResult run =
                runProgram(dpkgDeb_, {"-e", dev.string(), control.path().string()}, control.path());
            ASSERT_EQ(run.status, 0) << run.errors;
            EXPECT_NE(readText(control / "shlibs").find(" libnarvo-dev (= " + version + ")"),
                      std::string::npos);
            EXPECT_EQ(readText(control / "triggers"), "activate-noawait ldconfig\n");
        }
    }
}

TEST_F(Packages, NarvoCarriesStrippedProgramsCompressedPagesCopyrightAndCompletion) {
    const auto files = packageFiles();
    ASSERT_TRUE(files.count("narvo")) << "no narvo package was built";
    const fs::path deb = files.at("narvo");

    // Listing lines: "-rwxr-xr-x root/root 326912 2026-12-22 18:45 ./usr/bin/narvo" and
    // "lrwxrwxrwx root/root 0 ... ./usr/share/man/man1/narvo16.1.gz -> narvo.1.gz".
    const RunResult listing = runProgram(dpkgDeb_, {"-c", deb.string()}, deb.parent_path());
    ASSERT_EQ(listing.status, 0) << listing.errors;
    std::map<std::string, std::string> entries;  // path (with " -> target" for links) to mode
    static const std::regex line(R"(^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.*)$)");
    std::istringstream in(listing.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) entries[match[2]] = match[1];
    }
    const std::map<std::string, std::string> expected{
        {"usr/bin/narvo", "-rwxr-xr-x"},
        {"usr/bin/narvo16", "-rwxr-xr-x"},
        {"usr/share/man/man1/narvo.1.gz", "-rw-r--r--"},
        {"usr/share/man/man1/narvo16.1.gz -> narvo.1.gz", "lrwxrwxrwx"},
        {"usr/share/bash-completion/completions/narvo", "-rw-r--r--"},
        {"usr/share/bash-completion/completions/narvo16 -> narvo", "lrwxrwxrwx"},
        {"usr/share/doc/narvo/copyright", "-rw-r--r--"},
        {"usr/share/doc/narvo/changelog.gz", "-rw-r--r--"},
    };
    for (const auto& [path, mode] : expected) {
        ASSERT_TRUE(entries.count(path)) << path << " is not in the package:\n" << listing.output;
        EXPECT_EQ(entries.at(path), mode) << path;
    }
    for (const auto& [path, mode] : entries) {
        if (mode[0] == 'd') continue;
        EXPECT_TRUE(expected.count(path)) << "unexpected file in the package: " << path;
    }

    ScratchDir tree;
    const fs::path root = unpack(deb, tree);
    EXPECT_EQ(gunzip(root / "usr/share/man/man1/narvo.1.gz"),
              readFile(fs::path(NARVO_SOURCE_DIR) / "docs/narvo.1"));
    const std::string copyright = readText(root / "usr/share/doc/narvo/copyright");
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << "not a machine-readable copyright file";
    EXPECT_NE(copyright.find("License: Expat"), std::string::npos);
    EXPECT_NE(copyright.find("The narvo developers"), std::string::npos);

    // A stripped program has no symbol table section.
    const std::string readelf = findOnPath("readelf");
    if (readelf.empty()) GTEST_SKIP() << notInstalled("readelf");
    for (const char* program : {"usr/bin/narvo", "usr/bin/narvo16"}) {
        const RunResult sections = runProgram(readelf, {"-S", (root / program).string()}, root);
        ASSERT_EQ(sections.status, 0) << sections.errors;
        EXPECT_NE(sections.output.find(".text"), std::string::npos) << sections.output;
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos)
            << program << " is not stripped";
    }

    // "Name <address>", from the build's maintainer setting.
    EXPECT_TRUE(std::regex_match(field(deb, "Maintainer"),
                                 std::regex(R"([^<>]*\S <[^<>@\s]+@[^<>@\s]+\.[a-z]+>)")))
        << field(deb, "Maintainer");
    EXPECT_EQ(field(deb, "Section"), "utils");
    if (!findOnPath("dpkg-shlibdeps").empty()) {
        EXPECT_NE(field(deb, "Depends").find("libc6"), std::string::npos) << field(deb, "Depends");
    }
}

TEST_F(Packages, LintianFindsNoErrors) {
    const std::string lintian = findOnPath("lintian");
    if (lintian.empty()) GTEST_SKIP() << notInstalled("lintian");
    // One run for all packages: most of lintian's time is its start.
    std::vector<std::string> args{"--fail-on", "error"};
    for (const auto& [name, deb] : packageFiles()) args.push_back(deb.string());
    ASSERT_GT(args.size(), 2u) << "no package was built";
    const RunResult run = runProgram(lintian, args, packages_);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.output.find("E: "), std::string::npos) << run.output;
}

}  // namespace
}  // namespace narvo::test
