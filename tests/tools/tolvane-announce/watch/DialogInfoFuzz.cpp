// Fuzz target: a NOTIFY body through the dialog-info reader and the dialog
// rules.  A document read must hold dialogs with an id and a state, and
// applying it again must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DialogInfo.h"
#include "DialogTracker.h"

using namespace tolvane::announce::watch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    DialogInfo info;
    std::string error;
    if (!ReadDialogInfo(body, info, error)) {
        if (error.empty() || !info.dialogs.empty()) {
            std::abort();
        }
        return 0;
    }
    if (size > kDialogInfoLimit || info.dialogs.size() > kDialogLimit) {
        std::abort();
    }
    for (const Dialog &dialog : info.dialogs) {
        if (dialog.id.empty() || dialog.state.empty()) {
            std::abort();
        }
    }
    DialogTracker tracker;
    std::vector<DialogChange> changes;
    if (!tracker.Apply(info, changes)) {
        std::abort();
    }
    for (const DialogChange &change : changes) {
        if (change.kind == DialogChange::Kind::kRings && !tracker.Ringing(change.dialogId)) {
            std::abort();
        }
    }
    if (tracker.Apply(info, changes) || !changes.empty()) {
        std::abort();
    }
    return 0;
}
