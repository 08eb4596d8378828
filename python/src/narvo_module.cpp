// The Python module narvo._narvo: the library's buffer calls, its streaming calls over file
// descriptors and over Python binary file objects, its resumable coder, and the header
// examination, with narvo::Error raised as narvo.Error. The GIL is released while a coding runs
// and taken again only inside the callbacks into Python file objects and to grow a result.
//
// The binding uses only plain pybind11 (functions, keyword arguments, one exception, one class
// with plain methods), so that a move to nanobind stays a matter of renaming. The options come
// as one dict from the package's Python layer, which owns the public signatures.
#include <Python.h>
#include <poll.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "narvo/narvo.h"

namespace py = pybind11;

namespace {

// A caller's bytes-like object, held through the buffer protocol for as long as the coding
// reads it (a held bytearray cannot be resized meanwhile). Contiguous buffers only.
class InputBuffer {
public:
    explicit InputBuffer(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~InputBuffer() { PyBuffer_Release(&view_); }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

narvo::Mode modeNamed(const std::string& name) {
    if (name == "text") return narvo::Mode::hostText;
    if (name == "binary") return narvo::Mode::hostBinary;
    if (name == "native") return narvo::Mode::native;
    throw py::value_error("mode must be \"text\", \"binary\" or \"native\", not \"" + name + "\"");
}

const char* modeName(narvo::Mode mode) {
    switch (mode) {
        case narvo::Mode::hostText: return "text";
        case narvo::Mode::hostBinary: return "binary";
        case narvo::Mode::native: return "native";
    }
    return "text";
}

// A whole number of a Python argument, as the given type refuses other kinds.
long long integerOf(const py::handle& value, const char* name) {
    if (!PyLong_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an int or None");
    const long long number = PyLong_AsLongLong(value.ptr());
    if (number == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::numeric_limits<long long>::max();  // out of every range: refused below
    }
    return number;
}

// The coding options (the Python layer's keyword arguments) as the library's. None means not
// chosen. The values the library itself takes for "not chosen" (0 and the empty country) are
// refused here as the switches refuse them: they go on as values the library rejects, so that
// the message is the library's own.
narvo::Options optionsOf(const py::dict& given) {
    constexpr int kRefusedPage = -1;
    constexpr std::uint32_t kRefusedLength = 0xFFFFFFFF;
    narvo::Options options;
    const auto page = [](long long value) {
        return value >= 1 && value <= 0xFFFF ? static_cast<int>(value) : kRefusedPage;
    };
    for (const auto& [key, value] : given) {
        const std::string name = py::str(key);
        if (name == "source_name") {
            options.sourceName = py::cast<std::string>(value);
        } else if (name == "mode") {
            if (!py::isinstance<py::str>(value)) throw py::type_error("mode must be a str");
            options.mode = modeNamed(py::cast<std::string>(value));
        } else if (name == "unicode") {
            if (!PyBool_Check(value.ptr())) throw py::type_error("unicode must be True or False");
            options.unicode = value.ptr() == Py_True;
        } else if (name == "records") {
            // "rdw" is -r: host binary records behind record descriptor words.
            const std::string form =
                py::isinstance<py::str>(value) ? py::cast<std::string>(value) : "";
            if (form != "plain" && form != "rdw")
                throw py::value_error("records must be \"plain\" or \"rdw\"");
            options.records = form == "rdw" ? narvo::Records::rdw : narvo::Records::plain;
        } else if (value.is_none()) {
            if (name != "ebcdic" && name != "ascii" && name != "country" && name != "record_length")
                throw py::type_error("unexpected keyword argument '" + name + "'");
        } else if (name == "ebcdic") {
            options.ebcdicCodePage = page(integerOf(value, "ebcdic"));
        } else if (name == "ascii") {
            options.asciiCodePage = page(integerOf(value, "ascii"));
        } else if (name == "country") {
            if (!py::isinstance<py::str>(value)) throw py::type_error("country must be a str");
            const std::string country = py::cast<std::string>(value);
            options.country = country.empty() ? "?" : country;
        } else if (name == "record_length") {
            const long long length = integerOf(value, "record_length");
            options.fixedRecordLength = length >= 1 && length <= 0xFFFF
                                            ? static_cast<std::uint32_t>(length)
                                            : kRefusedLength;
        } else {
            throw py::type_error("unexpected keyword argument '" + name + "'");
        }
    }
    return options;
}

// "convert" is the automatic choice of the program.
narvo::Direction directionNamed(const std::string& name) {
    if (name == "compress") return narvo::Direction::compress;
    if (name == "decompress") return narvo::Direction::decompress;
    if (name == "convert") return narvo::Direction::automatic;
    throw py::value_error("direction must be \"compress\", \"decompress\" or \"convert\"");
}

// What a coding did, as a dict the Python layer turns into its result type.
py::dict outcomeDict(const narvo::Outcome& outcome) {
    py::dict d;
    d["direction"] = outcome.direction == narvo::Direction::decompress ? "decompress" : "compress";
    d["format"] = outcome.format == narvo::Format::pack ? "pack" : "spack";
    d["mode"] = modeName(outcome.mode);
    d["record_format"] = outcome.recordFormat == narvo::RecordFormat::fixed ? "fixed" : "variable";
    d["record_length"] = outcome.recordLength;
    d["bytes_read"] = outcome.bytesRead;
    d["bytes_written"] = outcome.bytesWritten;
    return d;
}

// Waits, with the interpreter lock released, until a descriptor can be read or written: how a
// non-blocking file object's "nothing now" (None) is waited out instead of taken as an end.
void waitForDescriptor(int fd, short events, const char* failure) {
    py::gil_scoped_release release;
    pollfd watched{fd, events, 0};
    while (::poll(&watched, 1, -1) < 0) {
        if (errno != EINTR) throw narvo::Error(failure);
    }
}

// The descriptor of a file object, or -1 where it has none.
int descriptorOf(const py::object& file) {
    if (!py::hasattr(file, "fileno")) return -1;
    try {
        return file.attr("fileno")().cast<int>();
    } catch (const py::error_already_set&) {
        return -1;  // io.UnsupportedOperation and the like: no descriptor to wait on
    }
}

// Ends a coding once its output would pass a caller's bound (max_length): the bound on work
// that decompression of untrusted input needs. Passes everything else on to the writer it
// wraps.
class LimitedWriter final : public narvo::Writer {
public:
    LimitedWriter(narvo::Writer& writer, std::optional<std::uint64_t> limit)
        : writer_(writer), limit_(limit) {}

    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        if (limit_ && size > *limit_ - written_)
            throw narvo::Error("Output Exceeds " + std::to_string(*limit_) + " Bytes");
        const std::size_t n = writer_.write(data, size);
        written_ += n;
        return n;
    }

    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        return writer_.rewrite(offset, data, size);
    }

private:
    narvo::Writer& writer_;
    std::optional<std::uint64_t> limit_;
    std::uint64_t written_ = 0;
};

// The result of a buffer call, written straight into the bytes object that is returned: the
// output is held once, never copied from a buffer of the library's into bytes. The object grows
// by doubling (large blocks are moved by the allocator's remapping, not copied); the interpreter
// lock is taken only for those few resizes.
class BytesWriter final : public narvo::Writer {
public:
    explicit BytesWriter(std::size_t reserve) : capacity_(std::max<std::size_t>(reserve, 1)) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity_));
        if (bytes_ == nullptr) throw py::error_already_set();
    }
    ~BytesWriter() override {
        if (bytes_ != nullptr) {
            py::gil_scoped_acquire acquire;
            Py_DECREF(bytes_);
        }
    }
    BytesWriter(const BytesWriter&) = delete;
    BytesWriter& operator=(const BytesWriter&) = delete;

    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        if (size > capacity_ - used_) grow(used_ + size);
        std::memcpy(PyBytes_AS_STRING(bytes_) + used_, data, size);
        used_ += size;
        return size;
    }

    // For a coder that writes in place: the free space, its size, and the bytes it filled.
    std::uint8_t* space() {
        return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes_)) + used_;
    }
    std::size_t room() const { return capacity_ - used_; }
    void advance(std::size_t n) { used_ += n; }
    std::size_t size() const { return used_; }
    void reserveMore(std::size_t n) { grow(used_ + n); }

    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (offset > used_ || size > used_ - offset) return false;
        std::memcpy(PyBytes_AS_STRING(bytes_) + offset, data, size);
        return true;
    }

    // The bytes written, as the object itself (trimmed to its length). Needs the lock.
    py::bytes take() {
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used_)) != 0)
            throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
    }

private:
    void grow(std::size_t needed) {
        std::size_t capacity = std::max<std::size_t>(capacity_, 64);
        while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
        py::gil_scoped_acquire acquire;
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0)
            throw py::error_already_set();
        capacity_ = capacity;
    }

    PyObject* bytes_ = nullptr;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

narvo::Outcome codeStream(narvo::Reader& input, narvo::Writer& output, narvo::Direction direction,
                          const narvo::Options& options) {
    switch (direction) {
        case narvo::Direction::compress: return narvo::compress(input, output, options);
        case narvo::Direction::decompress: return narvo::decompress(input, output, options);
        case narvo::Direction::automatic: break;
    }
    return narvo::convert(input, output, options);
}

// A caller's max_length: negative means no bound.
std::optional<std::uint64_t> limitOf(long long maxLength) {
    if (maxLength < 0) return std::nullopt;
    return static_cast<std::uint64_t>(maxLength);
}

// Codes a whole buffer; returns (bytes, outcome dict).
py::tuple codeBuffer(py::handle data, const std::string& direction, const narvo::Options& options,
                     long long maxLength) {
    const narvo::Direction way = directionNamed(direction);
    InputBuffer input(data);
    const std::optional<std::uint64_t> limit = limitOf(maxLength);
    // Room for the usual result from the start: compression writes at most 12 bits per byte
    // and the header and padding, decompression usually less than four times its input.
    const std::size_t size = input.size();
    std::size_t reserve =
        way == narvo::Direction::compress ? size / 2 * 3 + 2048 : size / 2 * 8 + 2048;
    if (limit && *limit < reserve) reserve = static_cast<std::size_t>(*limit) + 1;
    BytesWriter bytes(reserve);
    narvo::Outcome outcome;
    {
        py::gil_scoped_release release;
        narvo::BufferReader reader(input.data(), size);
        LimitedWriter writer(bytes, limit);
        outcome = codeStream(reader, writer, way, options);
    }
    return py::make_tuple(bytes.take(), outcomeDict(outcome));
}

// Reads a Python binary file object through its read method, in the chunks the coding asks for.
class FileObjectReader final : public narvo::Reader {
public:
    explicit FileObjectReader(py::object file) : file_(file), read_(file.attr("read")) {}

    std::size_t read(std::uint8_t* data, std::size_t size) override {
        py::gil_scoped_acquire acquire;
        py::object chunk = read_(size);
        // A non-blocking file without data at hand: waited for on its descriptor; without one
        // the coding cannot wait, and fails rather than take it for the end.
        while (chunk.is_none()) {
            const int fd = descriptorOf(file_);
            if (fd < 0) throw narvo::Error("Error Reading Source File");
            waitForDescriptor(fd, POLLIN, "Error Reading Source File");
            chunk = read_(size);
        }
        InputBuffer bytes(chunk);
        if (bytes.size() > size) throw py::value_error("read() returned more bytes than asked for");
        if (bytes.size() > 0) std::memcpy(data, bytes.data(), bytes.size());
        return bytes.size();
    }

private:
    py::object file_;
    py::object read_;
};

// Writes to a Python binary file object. It rewrites the header through seek and tell when
// the object says it is seekable, and declines to otherwise (a pipe, a socket).
//
// What write() answers depends on the kind of object: a raw object (io.RawIOBase) returns how
// many bytes it took, or None when a non-blocking one could take none now; a buffered or other
// object returns the count or None, both meaning all was taken, or raises BlockingIOError with
// the count it took when non-blocking. What was not taken is offered again once the descriptor
// can be written; an object without a descriptor that cannot take it fails the coding.
class FileObjectWriter final : public narvo::Writer {
public:
    // positioned: the header may be rewritten, relative to where the file stands now.
    explicit FileObjectWriter(py::object file, bool positioned = true)
        : file_(file),
          write_(file.attr("write")),
          raw_(py::isinstance(file, py::module_::import("io").attr("RawIOBase"))) {
        if (positioned && py::hasattr(file, "seekable") && file.attr("seekable")().cast<bool>())
            start_ = file.attr("tell")().cast<long long>();
    }

    std::size_t write(const std::uint8_t* data, std::size_t size) override {
        py::gil_scoped_acquire acquire;
        return writeAll(data, size);
    }

    bool rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (!start_) return false;
        py::gil_scoped_acquire acquire;
        py::object end = file_.attr("tell")();
        file_.attr("seek")(*start_ + static_cast<long long>(offset));
        const bool written = writeAll(data, size) == size;
        // The caller's next write lands after the whole output.
        file_.attr("seek")(end);
        return written;
    }

    // Returns how many bytes went out: fewer than size when the file took none, which the
    // coding reports as a failed write. Needs the interpreter lock.
    std::size_t writeAll(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const std::size_t left = size - done;
            py::object n;
            try {
                n = write_(py::bytes(reinterpret_cast<const char*>(data + done), left));
            } catch (py::error_already_set& error) {
                if (!error.matches(PyExc_BlockingIOError)) throw;
                const auto taken = error.value().attr("characters_written").cast<long long>();
                if (taken < 0 || static_cast<std::size_t>(taken) > left) throw;
                done += static_cast<std::size_t>(taken);
                waitUntilWritable();
                continue;
            }
            if (n.is_none()) {
                if (!raw_) return size;
                waitUntilWritable();
                continue;
            }
            const auto taken = n.cast<long long>();
            if (taken <= 0 || static_cast<std::size_t>(taken) > left) break;
            done += static_cast<std::size_t>(taken);
        }
        return done;
    }

private:
    void waitUntilWritable() {
        const int fd = descriptorOf(file_);
        if (fd < 0) throw narvo::Error("Error Writing Target File");
        waitForDescriptor(fd, POLLOUT, "Error Writing Target File");
    }

    py::object file_;
    py::object write_;
    bool raw_;
    std::optional<long long> start_;
};

py::dict streamFiles(py::object source, py::object target, const std::string& direction,
                     const narvo::Options& options, long long maxLength) {
    const narvo::Direction way = directionNamed(direction);
    FileObjectReader reader(source);
    FileObjectWriter writer(target);
    LimitedWriter limited(writer, limitOf(maxLength));
    narvo::Outcome outcome;
    {
        py::gil_scoped_release release;
        outcome = codeStream(reader, limited, way, options);
    }
    return outcomeDict(outcome);
}

py::dict streamDescriptors(int source, int target, const std::string& direction,
                           const narvo::Options& options, long long maxLength) {
    const narvo::Direction way = directionNamed(direction);
    narvo::Outcome outcome;
    {
        py::gil_scoped_release release;
        narvo::FdReader reader(source);
        narvo::FdWriter writer(target);
        LimitedWriter limited(writer, limitOf(maxLength));
        outcome = codeStream(reader, limited, way, options);
    }
    return outcomeDict(outcome);
}

const char* statusName(narvo::Status status) {
    switch (status) {
        case narvo::Status::needsInput: return "needs_input";
        case narvo::Status::outputFull: return "output_full";
        case narvo::Status::done: return "done";
    }
    return "done";
}

// One resumable coding for the package's Compressor, Decompressor and file objects. A step
// hands the library a caller's bytes and as much output space as the caller allows, with the
// interpreter lock released; the output goes straight into the bytes object returned. A lock
// of its own keeps two threads from stepping one coder at once (taken only while the
// interpreter lock is released, so that neither waits for the other's).
class CoderObject {
public:
    CoderObject(const std::string& direction, const py::dict& options)
        : coder_(directionNamed(direction), optionsOf(options)) {}

    // Steps over data (last: it ends the input) until the coder needs more input, is done, or
    // has produced max_output bytes (negative: no bound). Returns (output, bytes of data
    // consumed, status). A failure after some output returns that output; the next step
    // raises the failure.
    py::tuple step(py::handle data, bool last, long long maxOutput) {
        InputBuffer input(data);
        const std::optional<std::uint64_t> limit = limitOf(maxOutput);
        std::size_t room = std::max(narvo::Coder::outputSize(), input.size() * 4);
        if (limit && *limit < room) room = static_cast<std::size_t>(*limit);
        BytesWriter output(room);
        narvo::InBuffer in{input.data(), input.size(), 0};
        narvo::Status status = narvo::Status::needsInput;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(lock_);
            for (;;) {
                std::size_t space = output.room();
                if (limit) space = std::min<std::size_t>(space, *limit - output.size());
                narvo::OutBuffer out{output.space(), space, 0};
                try {
                    status = coder_.step(in, out, last);
                } catch (const narvo::Error&) {
                    output.advance(out.pos);
                    if (output.size() == 0) throw;
                    status = narvo::Status::outputFull;  // the failure waits for the next step
                    break;
                }
                output.advance(out.pos);
                if (status != narvo::Status::outputFull) break;
                if (limit && output.size() >= *limit) break;
                std::size_t more = output.size();
                if (limit) more = std::min<std::size_t>(more, *limit - output.size());
                output.reserveMore(std::max<std::size_t>(more, 1));
            }
        }
        return py::make_tuple(output.take(), in.pos, statusName(status));
    }

    // Runs what reads or changes the coder under its lock, the interpreter lock released.
    template <typename Work>
    auto held(Work work) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(lock_);
        return work();
    }

    py::object headerPatch() {
        const narvo::HeaderPatch patch = held([this] { return coder_.headerPatch(); });
        if (patch.size == 0) return py::none();
        return py::make_tuple(
            patch.offset, py::bytes(reinterpret_cast<const char*>(patch.bytes.data()), patch.size));
    }

    py::dict outcome() {
        return outcomeDict(held([this] { return coder_.outcome(); }));
    }
    bool decided() {
        return held([this] { return coder_.decided(); });
    }
    void reset() {
        held([this] {
            coder_.reset();
            return true;
        });
    }

private:
    narvo::Coder coder_;
    std::mutex lock_;
};

// Writes all of data to a binary file object, with the answers of write() taken as the
// coding's writer takes them.
void writeAll(py::object file, py::handle data) {
    InputBuffer bytes(data);
    FileObjectWriter writer(file, false);
    if (writer.writeAll(bytes.data(), bytes.size()) != bytes.size())
        throw narvo::Error("Error Writing Target File");
}

const char* headerKindName(narvo::HeaderKind kind) {
    switch (kind) {
        case narvo::HeaderKind::native: return "native";
        case narvo::HeaderKind::oldNative: return "old_native";
        case narvo::HeaderKind::host: return "host";
        case narvo::HeaderKind::invalid: return "invalid";
    }
    return "invalid";
}

py::dict examine(py::handle data) {
    InputBuffer input(data);
    const narvo::HeaderInfo info = narvo::examine(input.data(), input.size());
    py::dict d;
    d["bytes"] = py::bytes(reinterpret_cast<const char*>(info.bytes.data()), info.bytes.size());
    d["kind"] = headerKindName(info.kind);
    d["version_label"] = info.versionLabel;
    // The validation flags belong to native headers; in a host header these bytes are others.
    if (info.kind == narvo::HeaderKind::host)
        d["validation_flags"] = py::none();
    else
        d["validation_flags"] = py::make_tuple(info.validationFlags[0], info.validationFlags[1],
                                               info.validationFlags[2]);
    d["variable_block_flag"] = info.variableBlockFlag;
    d["record_length"] = info.recordLength;
    d["format_flags"] = info.formatFlags;
    d["mvs_form"] = info.mvsForm;
    d["ratio"] = info.ratio;
    d["block_size"] = info.blockSize;
    d["long_record_length"] = info.longRecordLength;
    d["valid"] = info.valid;
    d["verdict"] = info.verdict;
    d["lines"] = info.lines;
    return d;
}

}  // namespace

PYBIND11_MODULE(_narvo, m) {
    m.doc() = "narvo's library: SPACK and PACK coding for exchange with VM and MVS hosts.";
    py::register_exception<narvo::Error>(m, "Error", PyExc_Exception);
    m.attr("__version__") = narvo::version();

    m.def(
        "code_buffer",
        [](py::object data, const std::string& direction, const py::dict& options,
           long long maxLength) {
            return codeBuffer(data, direction, optionsOf(options), maxLength);
        },
        py::arg("data"), py::arg("direction"), py::arg("options"), py::arg("max_length") = -1,
        "Codes a bytes-like object in memory; returns (bytes, outcome dict).");
    m.def(
        "code_files",
        [](py::object source, py::object target, const std::string& direction,
           const py::dict& options, long long maxLength) {
            return streamFiles(source, target, direction, optionsOf(options), maxLength);
        },
        py::arg("source"), py::arg("target"), py::arg("direction"), py::arg("options"),
        py::arg("max_length") = -1,
        "Codes from a binary file object's read() to another's write(); returns the outcome.");
    m.def(
        "code_descriptors",
        [](int source, int target, const std::string& direction, const py::dict& options,
           long long maxLength) {
            return streamDescriptors(source, target, direction, optionsOf(options), maxLength);
        },
        py::arg("source"), py::arg("target"), py::arg("direction"), py::arg("options"),
        py::arg("max_length") = -1,
        "Codes between two open file descriptors; returns the outcome.");
    m.def(
        "check_options",
        // The report of the pair checks every option the coding checks.
        [](const py::dict& options) { narvo::codePageReport(optionsOf(options), true); },
        py::arg("options"), "Raises the Error a coding with these options would raise for them.");
    m.def("write_all", &writeAll, py::arg("file"), py::arg("data"),
          "Writes all of a bytes-like object to a binary file object, waiting where it would "
          "block.");
    m.def("examine", &examine, py::arg("data"),
          "The fields of the header in the first 12 bytes of a bytes-like object, as a dict.");

    py::class_<CoderObject>(m, "Coder", "One resumable coding, fed and drained piece by piece.")
        .def(py::init<const std::string&, const py::dict&>(), py::arg("direction"),
             py::arg("options"))
        .def("step", &CoderObject::step, py::arg("data"), py::arg("last"), py::arg("max_output"),
             "Codes data; returns (output, bytes of data consumed, status name).")
        .def("header_patch", &CoderObject::headerPatch,
             "(offset, bytes) to replace in the output of a finished compression, or None.")
        .def("outcome", &CoderObject::outcome, "What the coding did so far, as a dict.")
        .def("decided", &CoderObject::decided, "Whether direction and format are decided.")
        .def("reset", &CoderObject::reset, "Back to the start, with the same options.");
}
