/*
 * Supplies a lexer's characters by position, from a whole text or from a stream decoded block by
 * block into FCurrentBlock. Has calls Load, which calls ReadBlock until the position is loaded;
 * ReadBlock reads raw bytes with ReadBytes and decodes them as UTF-8 or UTF-16LE, keeping a
 * character cut at the end of the bytes in FBytes for the next pass. Release drops characters the
 * lexer will not ask for again and moves FBlockOffset; Rewind seeks the stream back to where it
 * stood at construction.
 */
#include "data_access/sql/parser_source.h"

#include <algorithm>

#include "platform/exceptions.h"

namespace data_access {

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;

// Bytes of the UTF-8 sequence a lead byte starts, 0 for a byte no sequence starts with.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 would start only overlong two-byte forms and F5 up codes above 10FFFF, so they
    // fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The second byte also rules out overlong forms, surrogates and codes above 10FFFF.
bool IsValidSecond(unsigned char lead, unsigned char second) {
    // E0 80 to E0 9F would be overlong three-byte forms, so E0 needs A0 or more; ED caps the
    // second byte at 9F because ED A0 and up would encode surrogates.
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return (second & 0xC0) == 0x80;
    }
}

// Appends the characters of bytes to out and returns the bytes consumed. A sequence cut by the
// end of bytes is left for the next block unless final; every malformed piece becomes U+FFFD.
std::size_t DecodeUtf8(std::string_view bytes, bool final, std::u16string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = SequenceLength(lead);
        // A byte no sequence starts with, a stray continuation byte included, becomes one U+FFFD
        // and is consumed alone.
        if (length <= 1) {
            out += length == 1 ? char16_t(lead) : ReplacementChar;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + valid]);
            if (!(valid == 1 ? IsValidSecond(lead, next) : (next & 0xC0) == 0x80)) {
                break;
            }
            ++valid;
        }
        // When the bytes ran out and more may follow, the partial sequence stays unconsumed for
        // the next call; otherwise its valid prefix becomes one U+FFFD and decoding resumes at the
        // breaking byte, so E2 82 41 gives U+FFFD then "A".
        if (valid < length) {
            if (i + valid == bytes.size() && !final) {
                break;
            }
            out += ReplacementChar;
            i += valid;
            continue;
        }
        // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For E2 82 AC: 2, then
        // 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
        char32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code = code << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        // U+1F600 minus 0x10000 is 0xF600, giving the pair D800 + 0x3D = D83D and DC00 + 0x200 =
        // DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += char16_t(0xD800 + (code >> 10));
            out += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            out += char16_t(code);
        }
        i += length;
    }
    return i;
}

// Appends the little-endian UTF-16 units of bytes to out and returns the bytes consumed; a lone
// last byte is left for the next block unless final.
std::size_t DecodeUtf16LE(std::string_view bytes, bool final, std::u16string& out) {
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        out += char16_t(static_cast<unsigned char>(bytes[i]) |
                        static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    if (final && i < bytes.size()) {
        out += ReplacementChar;
        ++i;
    }
    return i;
}

}  // namespace

TParserSource::TParserSource(std::u16string_view text) : FCurrentBlock(text) {}

TParserSource::TParserSource(std::istream& stream, TParserEncoding encoding)
    : FStream(&stream), FEncoding(encoding), FStartOffset(stream.tellg()), FStreamEnded(false) {}

void TParserSource::Release(std::size_t pos) {
    // A text source never drops characters. Erasing only once BLOCK_SIZE or more characters lie
    // behind pos keeps erases rare: with FBlockOffset 0, pos 70000 drops 70000 characters and sets
    // FBlockOffset to 70000, while pos 1000 does nothing.
    if (FStream == nullptr || pos <= FBlockOffset) {
        return;
    }
    const std::size_t count = std::min(pos - FBlockOffset, FCurrentBlock.size());
    if (count >= BLOCK_SIZE) {
        FCurrentBlock.erase(0, count);
        FBlockOffset += count;
    }
}

void TParserSource::Rewind() {
    // With FBlockOffset 0 the block still starts at the first character, so nothing is reread; a
    // text source always returns here. clear resets the end-of-file and failure flags so that
    // seekg can succeed.
    if (FBlockOffset == 0) {
        return;
    }
    FStream->clear();
    FStream->seekg(FStartOffset);
    if (FStream->fail()) {
        throw platform::EInOutError("Stream read error");
    }
    FCurrentBlock.clear();
    FBlockOffset = 0;
    FBytes.clear();
    FStreamEnded = false;
}

bool TParserSource::Load(std::size_t pos) {
    platform::Assert(pos >= FBlockOffset);
    while (pos - FBlockOffset >= FCurrentBlock.size()) {
        if (!ReadBlock()) {
            return false;
        }
    }
    return true;
}

bool TParserSource::ReadBlock() {
    const std::size_t before = FCurrentBlock.size();
    // Loops because one read may decode to nothing, as when all its bytes belong to a cut
    // sequence; the pass that finds the stream ended decodes with final set, flushing leftover
    // bytes as U+FFFD.
    while (FCurrentBlock.size() == before && !FStreamEnded) {
        // A UTF-16LE unit takes two bytes, so each read asks for BLOCK_SIZE units; for UTF-8 it
        // asks for BLOCK_SIZE bytes, which may decode to fewer characters.
        const std::size_t unitSize = FEncoding == TParserEncoding::UTF16LE ? 2 : 1;
        ReadBytes(BLOCK_SIZE * unitSize);
        const std::size_t used = FEncoding == TParserEncoding::UTF16LE
                                     ? DecodeUtf16LE(FBytes, FStreamEnded, FCurrentBlock)
                                     : DecodeUtf8(FBytes, FStreamEnded, FCurrentBlock);
        FBytes.erase(0, used);
    }
    return FCurrentBlock.size() > before;
}

// New bytes go after those kept from the last read; a short read marks the stream as ended, so no
// further read is tried.
void TParserSource::ReadBytes(std::size_t count) {
    const std::size_t kept = FBytes.size();
    FBytes.resize(kept + count);
    FStream->read(FBytes.data() + kept, static_cast<std::streamsize>(count));
    const auto got = static_cast<std::size_t>(FStream->gcount());
    FBytes.resize(kept + got);
    if (got < count) {
        FStreamEnded = true;
    }
}

}  // namespace data_access
