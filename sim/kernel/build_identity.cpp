/*
 * Builds the identity string from the GNU build ID note in the running program's own ELF segments.
 * The first call finds the note and turns its bytes into hex; later calls return the stored
 * string.
 */
#include "sim/kernel/build_identity.h"

#ifndef __EMSCRIPTEN__
#include <elf.h>
#include <link.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/kernel/types.h"

namespace sim {

namespace {

#ifndef __EMSCRIPTEN__
// The GNU build ID note of the running program, in hex ("" when it has none).
int find_build_id(dl_phdr_info *info, std::size_t, void *out) {
  auto &id = *static_cast<std::string *>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto *p = reinterpret_cast<const std::uint8_t *>(info->dlpi_addr + ph.p_vaddr);
    for (std::size_t at = 0; at + sizeof(ElfW(Nhdr)) <= ph.p_memsz;) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p + at, sizeof note);
      // Name and descriptor are each padded to 4 bytes: after a 12-byte header, a 4-byte name puts
      // desc_at at + 16, and a 20-byte descriptor puts the next note at + 36.
      const std::size_t name_at = at + sizeof note, desc_at = name_at + ((note.n_namesz + 3) & ~3u);
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(p + name_at, "GNU", 4) == 0) {
        for (std::size_t k = 0; k < note.n_descsz; ++k) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", p[desc_at + k]);
          id += hex;
        }
        // A nonzero result stops dl_iterate_phdr from going on to the shared libraries.
        return 1;
      }
      at = desc_at + ((note.n_descsz + 3) & ~3u);
    }
  }
  return 1;  // the first object is the program itself
}
#endif

}  // namespace

std::string build_identity() {
  // A throw leaves the static uninitialised, so the next call searches again.
  static const std::string id = [] {
    std::string found;
#ifndef __EMSCRIPTEN__
    dl_iterate_phdr(find_build_id, &found);
#endif
    if (found.empty()) throw SimError("this program has no build ID to name its snapshots by");
    return "tvwriter build " + found;
  }();
  return id;
}

}  // namespace sim
