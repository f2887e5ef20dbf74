#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace ijvm {

/// Listing field printers. Each writes one field whatever the stream's formatting state, and
/// leaves that state as it found it; a width is a minimum, never a cut. As the stream's own
/// output functions do, they write nothing to a stream that is not good, and make it bad when
/// its buffer takes less than the whole field.

/// The columns of each operand field: an unsigned and a signed byte, an unsigned and a signed
/// pair (a branch operand's too).
inline constexpr int kU8FieldWidth = 4;
inline constexpr int kS8FieldWidth = 5;
inline constexpr int kU16FieldWidth = 6;
inline constexpr int kS16FieldWidth = 7;

/// Writes `value` in decimal, right-justified in kU8FieldWidth columns.
std::ostream& printU8Field(std::ostream& os, std::uint8_t value);
/// Writes `value` in decimal, right-justified in kS8FieldWidth columns.
std::ostream& printS8Field(std::ostream& os, std::int8_t value);
/// Writes `value` in decimal, right-justified in kU16FieldWidth columns.
std::ostream& printU16Field(std::ostream& os, std::uint16_t value);
/// Writes `value` in decimal, right-justified in kS16FieldWidth columns.
std::ostream& printS16Field(std::ostream& os, std::int16_t value);
/// Writes `name`, which a program's listing shows in place of an operand, right-justified in
/// the `width` columns of that operand's field.
std::ostream& printNameField(std::ostream& os, std::string_view name, int width);
/// Writes `L` and `target` in decimal, the name of a branch target, right-justified in the
/// 7 columns of a branch operand.
std::ostream& printLabelField(std::ostream& os, std::uint64_t target);
/// Writes the line text that defines the label of `target`: `L`, `target` in decimal, `:`.
std::ostream& printLabelDefinition(std::ostream& os, std::uint64_t target);
/// Writes the address field that starts an addressed line: `offset` in decimal, right-justified
/// in 5 columns, then a colon and one space.
std::ostream& printAddressField(std::ostream& os, std::uint64_t offset);
/// Writes as many spaces as the address field of `offset` takes.
std::ostream& printAddressPadding(std::ostream& os, std::uint64_t offset);
/// Writes `bytes` as two lower-case hexadecimal digits each, separated by single spaces, padded
/// with spaces to the width of 4 bytes (11 columns), then one space; more bytes are written
/// whole.
std::ostream& printBytesField(std::ostream& os, std::string_view bytes);
/// Writes the bytes field of the instruction whose opcode byte `opcode` is followed by
/// `operands`, as printBytesField does.
std::ostream& printBytesField(std::ostream& os, unsigned char opcode, std::string_view operands);
/// Writes `bytes` as printBytesField does, without the padding: a bytes field written in parts.
std::ostream& printBytes(std::ostream& os, std::string_view bytes);
/// Writes the padding that ends a bytes field of `count` bytes written by printBytes: spaces to
/// the width of 4 bytes, then one space, or nothing for 4 bytes or more.
std::ostream& printBytesFieldPadding(std::ostream& os, std::uint64_t count);
/// Writes "0x" and the low 8 bits of `value` as two lower-case hexadecimal digits.
std::ostream& printHexByte(std::ostream& os, unsigned value);
/// Writes `bytes` as two lower-case hexadecimal digits each, with nothing between them, at `to`;
/// returns where they end.
char* putHexDigits(char* to, std::string_view bytes);
/// Writes `text` as it is.
std::ostream& printText(std::ostream& os, std::string_view text);
/// The bytes from where putDecimal writes that it may overwrite, whatever the number takes.
inline constexpr std::size_t kDecimalRoom = 24;
/// The bytes that printPaddedText may read from its text.
inline constexpr std::size_t kPaddedTextRoom = 64;
/// Writes `text` as printText does; when it is shorter than kPaddedTextRoom, its storage must
/// hold that many bytes, so that it is copied at that fixed size.
std::ostream& printPaddedText(std::ostream& os, std::string_view text);
/// Writes `value` in decimal, as few digits as it takes, with a minus sign when negative, at
/// `to`; returns where it ends. May overwrite the kDecimalRoom bytes from `to`.
char* putDecimal(char* to, std::int64_t value);
/// Ends a line: one newline, then a flush.
std::ostream& endLine(std::ostream& os);

/// Vouches, for its lifetime, that `os`, standard output, is good, neither tied nor
/// unit-buffered, and written to by nothing but the printers, when it is so now: while it keeps
/// the buffer it has now, the printers put text straight into that buffer without testing the
/// stream first. Another buffer put in its place is tested as always. A printer whose text the
/// buffer fails to take makes the stream bad, and the vouch ends there. Any other stream is
/// not vouched for.
class VouchedStream {
public:
  explicit VouchedStream(std::ostream& os);
  VouchedStream(const VouchedStream&) = delete;
  VouchedStream& operator=(const VouchedStream&) = delete;
  ~VouchedStream();
};

/// Width of the mnemonic field that starts every instruction line.
inline constexpr int kMnemonicWidth = 14;

} // namespace ijvm
