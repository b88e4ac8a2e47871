/*
 * Redirects the calls that one loaded 32-bit module makes to an imported function by swapping the
 * pointer in its import address table. FindImportSlot walks the module's headers to the slot, and
 * the constructor keeps the slot's old value before writing the replacement. The destructor writes
 * that value back, so a patch has to be destroyed while its module is still mapped.
 */
#include "ImportPatch.h"

#include <cstring>

namespace tolvane::test {

void **FindImportSlot(HMODULE module, const char *dll, const char *function)
{
    auto *base = reinterpret_cast<BYTE *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0) {
            continue;
        }
        // The loader overwrites the FirstThunk array with addresses, while OriginalFirstThunk
        // keeps the names. The two run in parallel, so the index of a name is also the index of
        // its slot.
        const DWORD namesRva =
            entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + namesRva);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                continue;
            }
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0) {
                return reinterpret_cast<void **>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

namespace {

void WriteSlot(void **slot, void *value)
{
    DWORD oldProtection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtection);
    // Swaps the whole pointer in one step, so a thread calling through the slot meets either the
    // old function or the new one.
    InterlockedExchangePointer(slot, value);
    VirtualProtect(slot, sizeof *slot, oldProtection, &oldProtection);
}

}  // namespace

ImportPatch::ImportPatch(HMODULE module, const char *dll, const char *function,
                         const void *replacement)
{
    m_slot = FindImportSlot(module, dll, function);
    if (m_slot != nullptr) {
        m_original = *m_slot;
        WriteSlot(m_slot, const_cast<void *>(replacement));
    }
}

ImportPatch::~ImportPatch()
{
    if (m_slot != nullptr) {
        WriteSlot(m_slot, m_original);
    }
}

}  // namespace tolvane::test
