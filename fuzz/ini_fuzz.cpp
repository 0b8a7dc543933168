// Reads arbitrary bytes as the programs' configuration file: its lines, sections and keys, and
// each value's kind and text, written into a buffer exactly as long as the value stands in the
// file, which the text must never overrun.
// Exceptions are the expected answer to bad input; a crash or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const app::TIniContents contents = app::ParseIni(text);
        for (const app::TIniEntry& entry : contents.entries) {
            if (app::IniValueKind(entry.raw) == app::TIniValueKind::Text) {
                const std::unique_ptr<char[]> out(new char[entry.raw.size()]);
                app::UnquoteIniValue(entry.raw, {out.get(), entry.raw.size()});
            }
            app::SameIniName(entry.key, "password");
        }
    } catch (const app::EIniSyntax&) {
    }
    return 0;
}
