#pragma once

#include <cstddef>

namespace tovrel::archive {

// Bytes that endStreamOpen may add.
inline constexpr std::size_t kJoinRoom = 5;

// Makes a complete raw Deflate stream (one whole-buffer compression of a
// piece of a file) one that the next piece of the same file can follow in
// the same zip entry: its last block loses its "final" mark, and an empty
// stored block brings the stream to a byte boundary, as zlib's sync flush
// does. The stream is `data[0, size)`; `data` must have room for kJoinRoom
// more bytes. Returns the new size, or 0 when the stream is not one complete
// Deflate stream that ends at its last byte (then `data` is unchanged).
//
// Finding the last block means walking every block before it, symbol by
// symbol, without producing output.
std::size_t endStreamOpen(unsigned char* data, std::size_t size);

}  // namespace tovrel::archive
