// PE parsing of untrusted bytes: module files on disk can be anything. The input is parsed as a
// file and as a loaded image; every header, directory and section is read, and the export
// table is walked in both directions; the file-integrity test sums the bytes. Nothing may
// fault, hang or read out of bounds.
#include "crashreport/diagnostics/image/ExportNames.h"
#include "crashreport/diagnostics/image/PeChecksum.h"
#include "crashreport/diagnostics/image/PeImage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Exercise(const qv::ByteReader& image, qv::PeLayout layout) {
    const std::optional<qv::PeHeaders> headers = qv::PeHeadersOf(image);
    if (!headers) return;
    for (unsigned i = 0; i < qv::kPeDirectoryCount + 2; ++i)
        qv::PeDataDirectory(image, *headers, i);
    for (unsigned i = 0; i < headers->sectionCount && i < 64; ++i) {
        if (const std::optional<qv::PeSection> s = qv::PeSectionOf(image, *headers, i))
            qv::RvaToFileOffset(image, *headers, s->virtualAddress + s->virtualSize / 2);
    }
    qv::RvaToFileOffset(image, *headers, headers->entryPoint);
    const std::optional<qv::PeExports> exports = qv::PeExportDirectory(image, *headers, layout);
    if (!exports) return;
    char name[qv::kMaxExportName + 1];
    qv::ReadRvaText(image, *headers, layout, exports->nameRva, name, sizeof name);
    // A few entries by ordinal; each address found is named again, each name looked up again.
    for (uint32_t k = 0; k < 8; ++k) {
        const qv::ExportEntry entry =
            qv::ExportEntryByOrdinal(image, *headers, layout, *exports, exports->ordinalBase + k);
        if (entry.kind == qv::ExportKind::Address) {
            const std::string found =
                qv::ExportNameAt(image, *headers, layout, *exports, entry.rva);
            if (!found.empty() && found[0] != '#')
                qv::ExportEntryByName(image, *headers, layout, *exports, found.c_str());
        } else if (entry.kind == qv::ExportKind::Forwarder) {
            qv::ForwarderTarget target;
            qv::SplitForwarder(entry.forwarder, target);
        }
    }
    qv::ExportEntryByName(image, *headers, layout, *exports, "GetProcAddress");
    qv::ExportNameAt(image, *headers, layout, *exports, 0x1000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qv::SpanReader reader(data, size);
    Exercise(reader, qv::PeLayout::File);
    Exercise(reader, qv::PeLayout::Mapped);
    qv::CheckFileIntegrity(data, size); // the start-up test of a program file
    return 0;
}
