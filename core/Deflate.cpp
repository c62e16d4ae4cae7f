/*
 * Compresses a whole span to raw DEFLATE in one call, and inflates one lazily through a pull
 * stream whose zlib state lives in a heap-allocated State. Both sides hand zlib its input and
 * output in pieces no longer than uInt can count, and track in size_t how far they have got.
 * zlib's state is set up in the constructor and released in the destructor, or at once when
 * compressing.
 */
#include "core/Deflate.h"

#include "core/TessarineException.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <zlib.h>

namespace Tessarine::Deflate {

namespace {

// A negative window size asks zlib for raw DEFLATE, without its own header and checksum.
constexpr int RawWindowBits = -15;
constexpr int MemoryLevel = 8;

// zlib counts in 32-bit units; longer spans are fed to it a piece at a time.
constexpr size_t MaxPiece = std::numeric_limits<uInt>::max();

} // namespace

std::vector<uint8_t> Compress(std::span<const uint8_t> bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, RawWindowBits, MemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    size_t read = 0;
    size_t written = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // New input is handed over only once zlib has used up the last piece. When read reaches
        // bytes.size(), the piece is empty and Z_FINISH is asked for.
        if (stream.avail_in == 0) {
            const size_t piece = std::min(bytes.size() - read, MaxPiece);
            stream.next_in = const_cast<Bytef*>(bytes.data() + read);
            stream.avail_in = static_cast<uInt>(piece);
            read += piece;
        }
        if (written == out.size()) {
            out.resize(out.size() * 2);
        }
        const size_t room = std::min(out.size() - written, MaxPiece);
        stream.next_out = out.data() + written;
        stream.avail_out = static_cast<uInt>(room);
        // Z_FINISH is asked for only after the last piece is handed over, since finishing earlier
        // would end the stream before all the input.
        result = deflate(&stream, read == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        written += room - stream.avail_out;
        // Z_BUF_ERROR only means no progress this round, such as when the output is full. The loop
        // grows out and goes on, so it is not a failure.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            deflateEnd(&stream);
            throw std::logic_error("zlib refused to compress.");
        }
    }
    deflateEnd(&stream);
    out.resize(written);
    return out;
}

struct InflatingStream::State {
    z_stream stream{};
    std::span<const uint8_t> compressed;
    size_t fed = 0;
    bool streamEnded = false;
    bool inputExhausted = false;
};

// The z_stream sits on the heap, so it never moves; zlib's internal state refers back to its
// address.
InflatingStream::InflatingStream(std::span<const uint8_t> compressed) : state(std::make_unique<State>()) {
    state->compressed = compressed;
    if (inflateInit2(&state->stream, RawWindowBits) != Z_OK) {
        throw std::bad_alloc();
    }
}

InflatingStream::~InflatingStream() {
    inflateEnd(&state->stream);
}

size_t InflatingStream::Read(std::span<uint8_t> out) {
    State& s = *state;
    size_t produced = 0;
    // Reading stops when out is full, the stream has ended or the input has run out. Once either
    // flag is set, later calls return 0.
    while (produced < out.size() && !s.streamEnded && !s.inputExhausted) {
        if (s.stream.avail_in == 0 && s.fed < s.compressed.size()) {
            const size_t piece = std::min(s.compressed.size() - s.fed, MaxPiece);
            s.stream.next_in = const_cast<Bytef*>(s.compressed.data() + s.fed);
            s.stream.avail_in = static_cast<uInt>(piece);
            s.fed += piece;
        }
        const size_t room = std::min(out.size() - produced, MaxPiece);
        s.stream.next_out = out.data() + produced;
        s.stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&s.stream, Z_NO_FLUSH);
        produced += room - s.stream.avail_out;
        switch (result) {
        case Z_OK:
            break;
        case Z_STREAM_END:
            s.streamEnded = true;
            break;
        case Z_BUF_ERROR:
            // No progress is possible: with room to write, that means the input has run out.
            s.inputExhausted = true;
            break;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            throw TessarineException(ErrorCode::Malformed, "The disk's data is corrupt.");
        }
    }
    return produced;
}

bool InflatingStream::EndedCleanly() const noexcept {
    // All three tests are needed: streamEnded alone would accept bytes after the final block,
    // whether never fed (fed below size) or fed but unused (avail_in above 0).
    return state->streamEnded && state->stream.avail_in == 0 && state->fed == state->compressed.size();
}

} // namespace Tessarine::Deflate
