/*
 * Turns a resolved ringing call into one that carries its line's label and is marked blocked,
 * ringing through and spoken, with a line of text for the user on what is out of the ordinary.
 * Apply does this for a new call; Decide repeats the block and quiet part for a call that already
 * rings. Both run Block, then RingsThrough, then Spoken, because the later steps read what the
 * earlier ones set. The labels and settings stay fixed after construction, while Take changes the
 * quiet that later decisions read.
 */
#include "CallPolicy.h"

#include <memory>
#include <utility>

#include "HostText.h"
#include "SystemText.h"
#include "TextCase.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

// What the plug-in is given for a withheld caller with no number at all on
// a labelled line: the plug-in asks its lookup only for a number.
constexpr const char *kWithheldStandIn = "anonymous";

}  // namespace

CallPolicy::CallPolicy(CallPolicySettings settings)
    : labels_(std::move(settings.labels)),
      ringThrough_(std::move(settings.ringThrough)),
      block_(settings.block),
      blockWithheld_(settings.blockWithheld),
      quiet_(std::move(settings.hours))
{
}

bool CallPolicy::RingsThrough(const RingingCall &call) const
{
    // One category in common is enough, compared without regard to case. A call with no categories
    // does not ring through.
    for (const std::string &category : call.categories) {
        for (const std::string &wanted : ringThrough_) {
            if (contacts::SameButCase(category, wanted)) {
                return true;
            }
        }
    }
    return false;
}

bool CallPolicy::Spoken(const RingingCall &call, std::time_t now) const
{
    // Blocked is tested first, so neither a ring-through category nor waking hours can make a
    // blocked call heard.
    return !call.blocked && (call.ringsThrough || quiet_.Now(now) == Quiet::State::kAwake);
}

std::string CallPolicy::Block(RingingCall &call) const
{
    // Cleared first because Decide passes calls that may be blocked already: one whose entry has
    // left the file must come out unblocked.
    call.blocked = false;
    if (call.withheld) {
        call.blocked = blockWithheld_;
        return call.blocked ? "blocked (withheld, --block-withheld), not announced" : "";
    }
    if (block_ == nullptr) {
        return {};
    }
    // Held until the text is made, so that the entry found stays valid even if the file is read
    // again meanwhile.
    const std::shared_ptr<const contacts::AddressBook> book = block_->Book();
    const contacts::AddressEntry *entry = book->Find(std::string(), call.number);
    if (entry == nullptr) {
        return {};
    }
    call.blocked = true;
    return "blocked by " + entry->Where() + " (" +
           host::ToHostText(support::PrintableBare(entry->name)) + "), not announced";
}

void CallPolicy::Decide(RingingCall &call, std::time_t now,
                        const std::function<void(const std::string &)> &say) const
{
    const bool before = call.blocked;
    const std::string blocked = Block(call);
    call.ringsThrough = !call.blocked && RingsThrough(call);
    call.spoken = Spoken(call, now);
    // Only a change of blocked is told. A call that falls silent because the quiet began gets its
    // new spoken value without a line.
    if (call.blocked == before) {
        return;
    }
    std::string why = blocked;
    if (!call.blocked) {
        const Quiet::State state = quiet_.Now(now);
        why = call.spoken ? "no longer blocked, announced"
                          : "no longer blocked; " + quiet_.Why(state) + ", shown, not announced";
    }
    say(call.source + " call " + host::ToHostText(support::PrintableBare(call.id)) + ": " + why);
}

void CallPolicy::Apply(const std::string &source, const IncomingCall &call, RingingCall &resolved,
                       std::time_t now, const std::function<void(const std::string &)> &say)
{
    std::vector<std::string> parts;
    resolved.label = labels_.LabelOf(call.line);
    if (!resolved.label.empty()) {
        parts.push_back("for " + host::ToHostText(support::EscapeControls(resolved.label)));
        if (resolved.number.empty()) {
            resolved.number = kWithheldStandIn;
        }
        resolved.said = LabelledDescription(resolved.description, resolved.number,
                                            resolved.withheld, resolved.label);
    }

    const std::string blocked = Block(resolved);
    if (!blocked.empty()) {
        parts.push_back(blocked);
    }

    resolved.ringsThrough = !resolved.blocked && RingsThrough(resolved);
    resolved.spoken = Spoken(resolved, now);
    // A blocked call gets no quiet text, as its own part already says it is not announced. A
    // withheld call on a line labelled Support gives "for Support; blocked (withheld,
    // --block-withheld), not announced".
    const Quiet::State state = quiet_.Now(now);
    if (!resolved.blocked && state != Quiet::State::kAwake) {
        parts.push_back(quiet_.Why(state) + (resolved.ringsThrough
                                                 ? ", rings through (--ring-through)"
                                                 : ", shown, not announced"));
    }
    if (parts.empty()) {
        return;
    }
    std::string line = source + " call " + host::ToHostText(support::PrintableBare(call.id)) + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : "; ") + parts[i];
    }
    say(line);
}

std::string CallPolicy::Take(QuietRequest request, std::time_t now)
{
    switch (request) {
        case QuietRequest::kNone:
            return {};
        case QuietRequest::kQuiet:
            quiet_.QuietNow();
            return quiet_.StateLine(now, "SIGUSR1");
        case QuietRequest::kWake:
            quiet_.WakeNow(now);
            return quiet_.StateLine(now, "SIGUSR2");
    }
    return {};
}

std::string CallPolicy::Summary(std::time_t now, bool signals) const
{
    std::vector<std::string> parts;
    if (!quiet_.Hours().Empty()) {
        parts.push_back(quiet_.StateLine(now, nullptr));
    }
    if (!ringThrough_.empty()) {
        std::string categories;
        for (const std::string &category : ringThrough_) {
            categories += (categories.empty() ? "" : ", ") +
                          host::ToHostText(support::PrintableBare(category));
        }
        parts.push_back("ringing through: " + categories);
    }
    if (!labels_.Empty()) {
        parts.push_back("lines " + host::ToHostText(labels_.Summary()));
    }
    if (block_ != nullptr) {
        const std::size_t count = block_->Book()->Entries().size();
        parts.push_back("blocking " + std::to_string(count) + (count == 1 ? " entry" : " entries") +
                        " of " + support::PrintableSystemText(block_->Path()));
    }
    if (blockWithheld_) {
        parts.push_back("blocking withheld numbers");
    }
    if (parts.empty()) {
        return {};
    }
    std::string line = "tolvane-announce: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : "; ") + parts[i];
    }
    // The signals are mentioned only where hours or ring-through categories are set; labels or a
    // block file alone leave the hint out.
    const bool quiets = !quiet_.Hours().Empty() || !ringThrough_.empty();
    return line + (signals && quiets ? "; SIGUSR1 quiets, SIGUSR2 wakes" : "");
}

}  // namespace tolvane::announce
