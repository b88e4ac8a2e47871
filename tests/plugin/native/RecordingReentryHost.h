// The recording host's side of a re-entry host (see Reentry.h): its log lines
// and hooks, shared by the suite of the linked core and that of the loaded
// module, which each add their own speech and faults.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RecordingHost.h"
#include "Reentry.h"

namespace tolvane::testing {

class RecordingReentryHost : public reentry::ReentryHost {
public:
    std::vector<std::string> Texts() override { return recording::Texts(); }
    void ClearLines() override { recording::ClearLines(); }
    void OnLine(std::function<void(const std::string &)> hook) override
    {
        recording::OnLineText(std::move(hook));
    }
    void OnLookup(std::function<void()> hook) override { recording::OnAnyLookup(std::move(hook)); }
};

}  // namespace tolvane::testing
