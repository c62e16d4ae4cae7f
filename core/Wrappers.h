#pragma once
// The other ways a disk file travels: as armoured text pasted into a message, or inside a zip.
// Unwrap turns whatever the user drops, pastes or opens back into the bytes of a disk file; it does
// not parse the disk file itself.
//
// Armoured text: "-----BEGIN VIMBLE-----", the standard base64 of the file in lines of 64
// characters (the last may be shorter), "-----END VIMBLE-----", every line ended by a line feed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::Wrappers {

inline constexpr std::string_view BeginMarker = "-----BEGIN VIMBLE-----";
inline constexpr std::string_view EndMarker = "-----END VIMBLE-----";
inline constexpr size_t ColumnsPerLine = 64;

// Larger inputs are never decoded as text: looking for armour in them is not worth the memory. The
// armour of a 128 MiB file, in lines ended by CR LF and quoted by a mail reply, is shorter.
inline constexpr size_t MaxTextSize = 192 * 1024 * 1024;
// Far above anything a disk file can hold, and low enough that a zip bomb cannot exhaust memory.
inline constexpr size_t MaxZipEntrySize = 64 * 1024 * 1024;
inline constexpr size_t ZipChunkSize = 81920;

std::string Armor(std::span<const uint8_t> diskFile);

// The bytes between the first begin marker and the end marker after it. Only base64 characters
// count between them, so line breaks, carriage returns and the quoting of a mail reply do not
// matter. Fails with ErrorCode::Malformed when a marker is missing or the base64 is damaged.
std::vector<uint8_t> Unarmor(std::string_view text);

// A disk file as it is, the one disk file inside a zip, or the disk inside armoured text; the
// result is not unwrapped again. Fails with ErrorCode::Malformed, "This is not a disk file." when
// the bytes are none of these.
std::vector<uint8_t> Unwrap(std::span<const uint8_t> bytes);

// The one .vimble entry of a zip, at most MaxZipEntrySize bytes, whatever the zip's headers claim.
std::vector<uint8_t> FromZip(std::span<const uint8_t> zip);

// The metadata macOS adds to the zips it makes: the "__MACOSX/" folder and "._" files.
bool IsMacJunk(std::string_view fullName) noexcept;

// An entry whose name ends with ".vimble" in any letter case and is not macOS metadata.
bool IsDiskEntry(std::string_view fullName) noexcept;

} // namespace Tessarine::Wrappers
