// Replaces one entry of a loaded module's import address table for as long
// as the patch object lives: how the hosts see what the DLL asks of the
// system (message boxes, debug output, thread and COM calls) and make those
// calls fail on purpose.
#pragma once

#include <windows.h>

namespace tolvane::test {

class ImportPatch {
public:
    ImportPatch(HMODULE module, const char *dll, const char *function, const void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;

    bool Applied() const { return m_slot != nullptr; }
    // What the slot held before: the system's function.
    void *Original() const { return m_original; }

private:
    void **m_slot = nullptr;
    void *m_original = nullptr;
};

// The address the module's import slot for dll!function currently holds, or
// null when the module does not import it by name.
void **FindImportSlot(HMODULE module, const char *dll, const char *function);

}  // namespace tolvane::test
