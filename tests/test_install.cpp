// Checks the installation and the Debian packages: `cmake --install` of the build tree into a
// scratch prefix gives working programs, the compressed manual page with its link, the bash
// completion and the copyright file; cpack builds a package per component (the programs, the
// run-time library, the development files) with those contents, stripped programs and a
// maintainer field; lintian finds no warning in them; and dpkg installs the three into a scratch
// root, a program builds against them, and removing and purging them leaves nothing.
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

// The entries of a package: path (with " -> target" for links) to mode, from lines such as
// "-rwxr-xr-x root/root 326912 2026-12-22 18:45 ./usr/bin/narvo" and
// "lrwxrwxrwx root/root 0 ... ./usr/share/man/man1/narvo16.1.gz -> narvo.1.gz".
std::map<std::string, std::string> packageEntries(const std::string& dpkgDeb, const fs::path& deb) {
    const RunResult listing = runProgram(dpkgDeb, {"-c", deb.string()}, deb.parent_path());
    EXPECT_EQ(listing.status, 0) << listing.errors;
    std::map<std::string, std::string> entries;
    static const std::regex line(R"(^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.*)$)");
    std::istringstream in(listing.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) entries[match[2]] = match[1];
    }
    return entries;
}

// The names of a Depends field ("libc6 (>= 2.14), libgcc-s1 (>= 3.0)" gives libc6 and
// libgcc-s1).
std::vector<std::string> dependedOn(const std::string& depends) {
    std::vector<std::string> names;
    static const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
    for (std::sregex_iterator it(depends.begin(), depends.end(), name), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

// The multiarch directory name of the host ("x86_64-linux-gnu"), from dpkg-architecture.
std::string hostMultiarch() {
    const std::string tool = findOnPath("dpkg-architecture");
    if (tool.empty()) return "";
    const RunResult run = runProgram(tool, {"-qDEB_HOST_MULTIARCH"}, fs::temp_directory_path());
    std::string value = run.output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return run.status == 0 ? value : "";
}

TEST_F(Packages, OnePackagePerComponentSplitAsDebianSplitsALibrary) {
    const std::vector<std::string> components = packagedComponents();
    ASSERT_FALSE(components.empty()) << "no CPACK_COMPONENTS_ALL in CPackConfig.cmake";
    const std::map<std::string, std::string> packageOf{
        {"narvo", "narvo"}, {"lib", "libnarvo3"}, {"dev", "libnarvo-dev"}};
    std::set<std::string> expected;
    for (const std::string& component : components) {
        ASSERT_TRUE(packageOf.count(component))
            << "component without a package name: " << component;
        expected.insert(packageOf.at(component));
    }
    EXPECT_EQ(expected, (std::set<std::string>{"narvo", "libnarvo3", "libnarvo-dev"}));
    std::set<std::string> built;
    for (const auto& [name, file] : packageFiles()) built.insert(name);
    EXPECT_EQ(built, expected);

    const auto files = packageFiles();
    ASSERT_EQ(files.count("libnarvo3"), 1u);
    ASSERT_EQ(files.count("libnarvo-dev"), 1u);
    const fs::path lib = files.at("libnarvo3");
    const fs::path dev = files.at("libnarvo-dev");
    const std::string version = field(files.at("narvo"), "Version");
    const std::string multiarch = hostMultiarch();
    if (multiarch.empty()) GTEST_SKIP() << notInstalled("dpkg-architecture");
    const std::string libdir = "usr/lib/" + multiarch + "/";

    // The run-time package: the shared library and its soname link in the multiarch
    // directory, for any number of architectures side by side.
    EXPECT_EQ(field(lib, "Version"), version);
    EXPECT_EQ(field(lib, "Section"), "libs");
    EXPECT_EQ(field(lib, "Multi-Arch"), "same");
    const std::vector<std::string> libDepends = dependedOn(field(lib, "Depends"));
    if (!findOnPath("dpkg-shlibdeps").empty()) {
        EXPECT_EQ(std::count(libDepends.begin(), libDepends.end(), "libc6"), 1)
            << field(lib, "Depends");
    }
    std::map<std::string, std::string> libFiles;
    for (const auto& [path, mode] : packageEntries(dpkgDeb_, lib))
        if (mode[0] != 'd') libFiles[path] = mode;
    EXPECT_EQ(libFiles, (std::map<std::string, std::string>{
                            {libdir + "libnarvo.so." + version, "-rw-r--r--"},
                            {libdir + "libnarvo.so.3 -> libnarvo.so." + version, "lrwxrwxrwx"},
                            {"usr/share/doc/libnarvo3/copyright", "-rw-r--r--"},
                            {"usr/share/doc/libnarvo3/changelog.gz", "-rw-r--r--"},
                        }));
    // Its shlibs entry, so that programs built against it depend on it, and the trigger that
    // runs ldconfig; no maintainer script in any package.
    ScratchDir control;
    const RunResult extracted =
        runProgram(dpkgDeb_, {"-e", lib.string(), control.path().string()}, control.path());
    ASSERT_EQ(extracted.status, 0) << extracted.errors;
    EXPECT_EQ(readText(control / "shlibs"), "libnarvo 3 libnarvo3 (>= " + version + ")\n");
    EXPECT_EQ(readText(control / "triggers"), "activate-noawait ldconfig\n");
    for (const auto& [name, deb] : files) {
        ScratchDir scripts;
        const RunResult run =
            runProgram(dpkgDeb_, {"-e", deb.string(), scripts.path().string()}, scripts.path());
        ASSERT_EQ(run.status, 0) << run.errors;
        for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"})
            EXPECT_FALSE(fs::exists(scripts / script)) << name << " has a " << script;
    }

    // The development package: what building against the library needs, depending on the
    // run-time package of the same version and not on the programs.
    EXPECT_EQ(field(dev, "Version"), version);
    EXPECT_EQ(field(dev, "Section"), "libdevel");
    EXPECT_EQ(field(dev, "Depends"), "libnarvo3 (= " + version + ")");
    const std::map<std::string, std::string> devEntries = packageEntries(dpkgDeb_, dev);
    for (const std::string& path :
         {libdir + "libnarvo.so -> libnarvo.so.3", libdir + "libnarvo.a",
          libdir + "pkgconfig/narvo.pc", libdir + "cmake/narvo/narvoConfig.cmake",
          std::string("usr/include/narvo/narvo.h"), std::string("usr/include/narvo/narvo_c.h"),
          std::string("usr/share/doc/libnarvo-dev/copyright")})
        EXPECT_TRUE(devEntries.count(path)) << path << " is not in libnarvo-dev";
    for (const auto& [path, mode] : devEntries) {
        EXPECT_NE(path.rfind("usr/bin", 0), 0u) << "the programs belong to the narvo package";
        EXPECT_EQ(path.find("libnarvo.so.3 ->"), std::string::npos) << path;
        EXPECT_EQ(path.find(".so." + version), std::string::npos) << path;
    }
}

TEST_F(Packages, NarvoCarriesStrippedProgramsCompressedPagesCopyrightAndCompletion) {
    const auto files = packageFiles();
    ASSERT_TRUE(files.count("narvo")) << "no narvo package was built";
    const fs::path deb = files.at("narvo");

    const std::map<std::string, std::string> entries = packageEntries(dpkgDeb_, deb);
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
        ASSERT_TRUE(entries.count(path)) << path << " is not in the package";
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
    std::vector<std::string> args{"--fail-on", "error,warning"};
    for (const auto& [name, deb] : packageFiles()) args.push_back(deb.string());
    ASSERT_GT(args.size(), 2u) << "no package was built";
    const RunResult run = runProgram(lintian, args, packages_);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.output.find("E: "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("W: "), std::string::npos) << run.output;
}

// A scratch root with an empty dpkg database, in which dpkg installs and removes packages as
// it would on a system. The packages the three depend on but do not provide are recorded as
// installed with this system's records of them, so that every dependency is checked.
class ScratchRoot {
public:
    ScratchRoot() {
        for (const char* dir : {"info", "updates", "triggers"})
            fs::create_directories(admin() / dir);
        writeFile(admin() / "status", std::string());
        writeFile(admin() / "available", std::string());
    }
    fs::path admin() const { return root_.path() / "var/lib/dpkg"; }
    const fs::path& path() const { return root_.path(); }
    // dpkg on the scratch root; its log goes nowhere.
    RunResult dpkg(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {"--root=" + path().string(), "--force-not-root", "--log=/dev/null"});
        return runProgram(findOnPath("dpkg"), args, path());
    }
    // The status of a package in the scratch database ("ii", "rc"), "" when it has none.
    std::string status(const std::string& package) const {
        const RunResult run = runProgram(
            findOnPath("dpkg-query"),
            {"--admindir=" + admin().string(), "-W", "-f", "${db:Status-Abbrev}", package}, path());
        std::string value = run.status == 0 ? run.output : "";
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
    }
    // Every file and directory below the root, outside dpkg's own database.
    std::vector<std::string> leftOver() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(path())) {
            const std::string name = fs::relative(entry.path(), path()).string();
            if (name != "var" && name != "var/lib" && name.rfind("var/lib/dpkg", 0) != 0)
                found.push_back(name);
        }
        return found;
    }

private:
    ScratchDir root_;
};

TEST_F(Packages, InstalledTogetherTheyBuildAProgramAndRemovedAndPurgedLeaveNothing) {
    const std::string dpkg = findOnPath("dpkg");
    const std::string dpkgQuery = findOnPath("dpkg-query");
    if (dpkg.empty() || dpkgQuery.empty()) GTEST_SKIP() << notInstalled("dpkg");
    const std::string cmake = findOnPath("cmake");
    if (cmake.empty()) GTEST_SKIP() << notInstalled("cmake");
    const std::string multiarch = hostMultiarch();
    if (multiarch.empty()) GTEST_SKIP() << notInstalled("dpkg-architecture");
    const auto files = packageFiles();
    const std::vector<std::string> ours{"narvo", "libnarvo3", "libnarvo-dev"};
    for (const std::string& name : ours) ASSERT_EQ(files.count(name), 1u) << name;

    ScratchRoot root;
    std::string status;
    std::set<std::string> recorded;
    for (const std::string& name : ours) {
        for (const std::string& needed : dependedOn(field(files.at(name), "Depends"))) {
            if (std::count(ours.begin(), ours.end(), needed) || !recorded.insert(needed).second)
                continue;
            const RunResult record = runProgram(dpkgQuery, {"-s", needed}, root.path());
            ASSERT_EQ(record.status, 0) << needed << " is not installed here: " << record.errors;
            status += record.output + "\n";
            // Their files are not there, and dpkg is told so by empty lists.
            const RunResult names =
                runProgram(dpkgQuery, {"-W", "-f", "${binary:Package}\n", needed}, root.path());
            std::istringstream in(names.output);
            for (std::string name; std::getline(in, name);)
                writeFile(root.admin() / "info" / (name + ".list"), std::string());
        }
    }
    writeFile(root.admin() / "status", status);

    const RunResult install =
        root.dpkg({"-i", files.at("libnarvo-dev").string(), files.at("libnarvo3").string(),
                   files.at("narvo").string()});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
    EXPECT_EQ(install.errors, "");
    for (const std::string& name : ours) EXPECT_EQ(root.status(name), "ii") << name;
    // ldconfig is triggered, not called from a script.
    bool triggers = false;
    for (const auto& entry : fs::directory_iterator(root.admin() / "info")) {
        const std::string name = entry.path().filename().string();
        if (name.find("narvo") == std::string::npos) continue;
        if (name.rfind("libnarvo3", 0) == 0 && entry.path().extension() == ".triggers")
            triggers = readText(entry.path()) == "activate-noawait ldconfig\n";
        for (const char* script : {".preinst", ".postinst", ".prerm", ".postrm"})
            EXPECT_NE(entry.path().extension(), script) << name;
    }
    EXPECT_TRUE(triggers) << "libnarvo3 activates no ldconfig trigger";

    // The consumers built against the installed packages through the CMake package, then run
    // on the fixtures with the installed shared library; the installed program converts.
    const fs::path usr = root.path() / "usr";
    const fs::path libdir = usr / "lib" / multiarch;
    ScratchDir build;
    std::vector<std::string> configure{"-S",
                                       std::string(NARVO_SOURCE_DIR) + "/tests/consumer",
                                       "-B",
                                       build.path().string(),
                                       "-DCMAKE_PREFIX_PATH=" + usr.string(),
                                       "-DCMAKE_CXX_COMPILER=" NARVO_CXX_COMPILER,
                                       "-DCMAKE_BUILD_TYPE=Release"};
    if (std::string(NARVO_SANITIZE_FLAGS) != "")
        configure.push_back("-DCMAKE_EXE_LINKER_FLAGS=" NARVO_SANITIZE_FLAGS);
    const RunResult configured = runProgram(cmake, configure, build.path());
    ASSERT_EQ(configured.status, 0) << configured.output << configured.errors;
    const RunResult built = runProgram(cmake, {"--build", build.path().string()}, build.path());
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    for (const char* consumer : {"consumer_cpp", "consumer_c"}) {
        const RunResult run = runProgram(
            "/usr/bin/env",
            {"LD_LIBRARY_PATH=" + libdir.string(), (build / consumer).string(), NARVO_FIXTURE_DIR},
            build.path());
        EXPECT_EQ(run.status, 0) << consumer << ": " << run.output << run.errors;
    }
    const RunResult ldd =
        runProgram("/usr/bin/env",
                   {"LD_LIBRARY_PATH=" + libdir.string(), "ldd", (build / "consumer_cpp").string()},
                   build.path());
    EXPECT_NE(ldd.output.find((libdir / "libnarvo.so.3").string()), std::string::npos)
        << ldd.output;
    ScratchDir work;
    writeFile(work / "a.txt", std::string("Installed from the packages\r\n"));
    const RunResult converted =
        runProgram((usr / "bin/narvo").string(), {"a.txt", "a.spk"}, work.path());
    EXPECT_EQ(converted.status, 0) << converted.output;

    // Removed, no package is left in the "rc" state; purged, nothing is left at all.
    const RunResult removed = root.dpkg({"-r", "libnarvo-dev", "libnarvo3", "narvo"});
    ASSERT_EQ(removed.status, 0) << removed.output << removed.errors;
    for (const std::string& name : ours) EXPECT_EQ(root.status(name), "") << name;
    const RunResult purged = root.dpkg({"--purge", "libnarvo-dev", "libnarvo3", "narvo"});
    EXPECT_EQ(purged.status, 0) << purged.output << purged.errors;
    for (const std::string& name : ours) EXPECT_EQ(root.status(name), "") << name;
    EXPECT_EQ(root.leftOver(), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(root.admin() / "info"))
        EXPECT_EQ(entry.path().filename().string().find("narvo"), std::string::npos)
            << entry.path();
}

}  // namespace
}  // namespace narvo::test
