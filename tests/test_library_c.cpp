// The library's C interface, and codings on several threads at once: every thread's results
// and messages must be those of the same coding run alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "narvo/narvo.h"
#include "narvo/narvo_c.h"
#include "test_support.h"

namespace narvo::test {
namespace {

// What one call through the C interface left behind, held as copies, so that it outlives the
// library's buffer and later calls on the same thread.
struct CResult {
    int status;
    Bytes bytes;
    std::string message;
};

// Runs one C call and checks the contract on its output arguments: on success the buffer is copied
// and then handed to narvo_free, on failure the call must have set the pointer to null and the
// size to zero.
template <typename Call>
CResult callC(Call call) {
    // Neither start value is one a failing call may leave, so a call that returns an error without
    // writing its outputs fails the checks below.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t size = 12345;
    CResult result;
    result.status = call(&out, &size);
    if (result.status == 0) {
        result.bytes.assign(out, out + size);
        narvo_free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // Read straight after the call, since the next call on this thread may replace or clear the
    // message.
    result.message = narvo_last_error();
    return result;
}

TEST(LibraryC, BuffersCompressAndDecompressToTheGoldenFiles) {
    const Bytes text = readFile(fixture("report.txt"));
    const CResult compressed = callC([&](unsigned char** out, size_t* size) {
        return narvo_compress(text.data(), text.size(), nullptr, out, size);
    });
    ASSERT_EQ(compressed.status, 0) << compressed.message;
    EXPECT_EQ(compressed.bytes, readFile(fixture("report.txt.spk")));
    EXPECT_EQ(compressed.message, "");

    // narvo_options_init fills the whole structure first; the test then sets just the fields that
    // differ.
    narvo_options options;
    narvo_options_init(&options);
    options.mode = NARVO_HOST_BINARY;
    options.fixed_record_length = 80;
    const Bytes data = readFile(fixture("data.bin"));
    const CResult fixed = callC([&](unsigned char** out, size_t* size) {
        return narvo_compress(data.data(), data.size(), &options, out, size);
    });
    EXPECT_EQ(fixed.bytes, readFile(fixture("data.bin.f80.spk")));

    const Bytes pack = readFile(fixture("report.txt.pack"));
    // No options and no format are given, so the library has to tell this packed file from the
    // .spk form by its bytes.
    const CResult unpacked = callC([&](unsigned char** out, size_t* size) {
        return narvo_decompress(pack.data(), pack.size(), nullptr, out, size);
    });
    EXPECT_EQ(unpacked.bytes, readFile(fixture("report.txt.pack.out")));
}

TEST(LibraryC, ConvertReportsItsChoice) {
    for (const char* name : {"report.txt", "report.txt.spk"}) {
        const Bytes input = readFile(fixture(name));
        int direction = 0;
        // Both inputs go through the same call with null options, so the input bytes alone decide
        // the direction.
        const CResult result = callC([&](unsigned char** out, size_t* size) {
            return narvo_convert(input.data(), input.size(), nullptr, out, size, &direction);
        });
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(direction,
                  std::string(name) == "report.txt" ? NARVO_COMPRESSED : NARVO_DECOMPRESSED);
    }
}

TEST(LibraryC, FailuresReturnMinusOneWithTheProgramsMessage) {
    // Read as 12-bit codes, the last three bytes are 0xFFF and 0x000. Code 4095 is the last phrase
    // code and phrases are handed out from 258 up, so as the first code it names a phrase not yet
    // defined; 0 is the end code.
    const Bytes invalidCode = {5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xF0, 0x00};
    const CResult failed = callC([&](unsigned char** out, size_t* size) {
        return narvo_decompress(invalidCode.data(), invalidCode.size(), nullptr, out, size);
    });
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.message, "Invalid Code In Compressed Data");

    narvo_options options;
    narvo_options_init(&options);
    options.country = "zz";
    const CResult badCountry = callC([&](unsigned char** out, size_t* size) {
        // The input is of no matter here, as any bytes can be compressed: the failure comes from
        // the country alone.
        return narvo_compress(invalidCode.data(), invalidCode.size(), &options, out, size);
    });
    EXPECT_EQ(badCountry.status, -1);
    EXPECT_EQ(badCountry.message, "Invalid Country Code");

    // A success clears the message.
    const CResult empty = callC([&](unsigned char** out, size_t* size) {
        // A null pointer with length 0 counts as empty input, not as an error.
        return narvo_compress(nullptr, 0, nullptr, out, size);
    });
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.message, "");
}

TEST(LibraryC, EachThreadKeepsItsOwnMessage) {
    const Bytes invalidCode = {5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xF0, 0x00};
    unsigned char* out = nullptr;
    size_t size = 0;
    // Leaves a message on the main thread, which must still be there after the other thread has
    // run.
    ASSERT_EQ(narvo_decompress(invalidCode.data(), invalidCode.size(), nullptr, &out, &size), -1);
    // Differs from both possible messages, so an empty string afterwards proves that the thread
    // stored it.
    std::string otherThread = "unset";
    std::thread([&] {
        // Read before this thread makes any coding call, so it shows what a new thread starts
        // with.
        otherThread = narvo_last_error();
        const Bytes text = toBytes("a line\r\n");
        unsigned char* o = nullptr;
        size_t s = 0;
        // A success clears the message of its own thread; were the message shared, the main
        // thread's check after the join would find it empty.
        if (narvo_compress(text.data(), text.size(), nullptr, &o, &s) == 0) narvo_free(o);
    }).join();
    EXPECT_EQ(otherThread, "");
    EXPECT_STREQ(narvo_last_error(), "Invalid Code In Compressed Data");
}

// One coding of the threads test and the result it must give.
struct Job {
    Bytes input;
    Options options;
    Bytes expected;
    // Stays empty when the coding succeeds; when it fails, `expected` stays empty instead.
    std::string expectedError;
};

// Fills in the result fields of its own copy of the job. An Error becomes part of the result, so
// failing codings can be compared like the others, and on a worker thread it does not escape and
// end the program.
Job run(Job job) {
    try {
        job.expected = convert(job.input, job.options).bytes;
    } catch (const Error& error) {
        job.expectedError = error.what();
    }
    return job;
}

TEST(LibraryThreads, ParallelCodingsGiveTheResultsOfSingleRuns) {
    auto options = [](narvo::Mode mode, uint32_t fixed = 0, const char* country = "") {
        Options o;
        o.mode = mode;
        o.fixedRecordLength = fixed;
        o.country = country;
        return o;
    };
    std::vector<Job> jobs;
    for (const char* name :
         {"report.txt", "report.txt.spk", "report.txt.pack", "report.txt.f500.spk"})
        jobs.push_back(run({readFile(fixture(name)), options(narvo::Mode::hostText), {}, {}}));
    jobs.push_back(
        run({readFile(fixture("report.txt")), options(narvo::Mode::hostText, 0, "fr"), {}, {}}));
    for (const char* name : {"data.bin", "data.bin.f80.spk", "data.bin.f80.pack"})
        jobs.push_back(
            run({readFile(fixture(name)), options(narvo::Mode::hostBinary, 80), {}, {}}));
    for (const char* name : {"data.bin", "data.bin.n.spk", "runs.bin", "runs.bin.n.spk"})
        jobs.push_back(run({readFile(fixture(name)), options(narvo::Mode::native), {}, {}}));
    // A compressed file cut to its first 100 bytes adds a job that must fail, so messages are
    // compared across threads as well. It has to be the last job added, because the check below
    // looks at jobs.back().
    const Bytes spk = readFile(fixture("report.txt.spk"));
    jobs.push_back(
        run({Bytes(spk.begin(), spk.begin() + 100), options(narvo::Mode::hostText), {}, {}}));
    ASSERT_EQ(jobs.back().expectedError, "Input File \"source\" Incomplete");
    // The single runs themselves are right: two of them against the golden files.
    ASSERT_EQ(jobs[0].expected, spk);
    // Indexes 0 and 1 rely on the order of names in the first loop above.
    ASSERT_EQ(jobs[1].expected, readFile(fixture("report.txt.spk.out")));

    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    // One string for each thread, allocated before any starts: each thread writes to its own
    // element alone, so no lock is needed.
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference, and `jobs` is only read.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < jobs.size(); ++k) {
                    // Every thread walks the jobs from another starting point.
                    const Job& job = jobs[(k + static_cast<size_t>(t) * 3) % jobs.size()];
                    // The result fields are passed empty, so nothing of the single run can carry
                    // over into the comparison.
                    const Job again = run({job.input, job.options, {}, {}});
                    if (again.expected != job.expected || again.expectedError != job.expectedError)
                        problems[static_cast<size_t>(t)] += "job differs; ";
                }
            }
        });
    }
    // All threads must end before `problems` is read and before the locals they refer to go away.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[static_cast<size_t>(t)], "") << t;
}

}  // namespace
}  // namespace narvo::test
