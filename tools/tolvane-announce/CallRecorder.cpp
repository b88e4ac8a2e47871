/*
 * Follows a call from its first ring to one finished record, which goes to the log as a JSON line.
 * Began puts the call in open_, Announcing, Answered and Blocked update what is known of it, and
 * Ended, EndAll or the open limit take it out and hand it to Finish, which settles the outcome.
 * lock_ guards the open calls; the observer is told while it is held, the notifier and the writer
 * without it. Utterance counts come in as running totals, from which CreditLocked works out the
 * share of the call announced.
 */
#include "CallRecorder.h"

#include <utility>
#include <vector>

#include "CallLogFile.h"
#include "CallTime.h"
#include "NeverDestroyed.h"
#include "Strings.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

// More than any phone number, less than a screen line.
constexpr std::size_t kLoggedNumberLimit = 64;

NotifiedCall Shown(const calllog::CallRecord &record)
{
    NotifiedCall call;
    call.name = record.name;
    call.number = record.number;
    call.line = record.label.empty() ? record.line : record.label;
    call.withheld = record.withheld;
    // The date and its T fill positions 0 to 10, so the five characters from 11 are hours and
    // minutes, such as 14:32. The length check keeps substr from throwing on a short or empty
    // time.
    if (record.began.size() >= 16) {
        call.when = record.began.substr(11, 5);
    }
    return call;
}

}  // namespace

std::string LoggedNumber(const std::string &number)
{
    const std::string decoded = support::RecoverUtf8(number);
    std::string cut;
    for (std::size_t at = 0; at < decoded.size();) {
        const std::size_t length = support::Utf8SequenceAt(decoded, at);
        // The limit counts bytes: with 63 kept, a two-byte character would make 65, so the text
        // ends at 63. A length of 0 must stop the loop too, since `at` would no longer advance.
        if (length == 0 || cut.size() + length > kLoggedNumberLimit) {
            break;
        }
        cut.append(decoded, at, length);
        at += length;
    }
    return cut;
}

CallRecorder::CallRecorder(std::string path, const std::string &region, Notifier *notifier,
                           SourceLines say)
    : numbers_(region),
      notifier_(notifier),
      // Never destroyed: its thread may still write while the process ends.
      writer_(path.empty()
                  ? nullptr
                  : new calllog::CallLogWriter(std::move(path), calllog::kCallLogLimit,
                                               [say](const std::string &line) { say(line); }))
{
    // Without a path there is no writer and nothing is logged; the calls are still followed for
    // the notifier and the observer.
    if (writer_ != nullptr) {
        support::KeepForTheProcess(writer_);
    }
}

void CallRecorder::Began(const RingingCall &call)
{
    Open open;
    open.key = CallKey{call.source, call.id}.Text();
    open.id = call.id;
    calllog::CallRecord &record = open.record;
    record.began = calllog::Rfc3339(std::time(nullptr));
    record.source = call.source;
    record.line = call.line;
    record.label = call.label;
    record.number = LoggedNumber(call.number);
    record.international = call.withheld ? std::string() : numbers_.International(record.number);
    record.name = call.description;
    record.nameFrom = call.withheld || call.note.empty() ? "none" : call.note;
    record.withheld = call.withheld;
    open.blocked = call.blocked;
    open.quiet = !call.spoken;
    Open oldest;
    {
        std::lock_guard<std::mutex> hold(lock_);
        open.order = ++begun_;
        // The map gets a copy, so `record` may be read after the lock is released. A second report
        // stops here, before anyone is told of it.
        if (!open_.emplace(open.key, open).second) {
            return;
        }
        if (observer_ != nullptr) {
            observer_->Began(open.id, record, open.blocked, open.quiet);
        }
        // The map is sorted by key, not by age, hence the search for the lowest order. The new
        // call has the highest and is never the one removed.
        if (open_.size() > kOpenLimit) {
            auto first = open_.begin();
            for (auto call = open_.begin(); call != open_.end(); ++call) {
                first = call->second.order < first->second.order ? call : first;
            }
            oldest = std::move(first->second);
            open_.erase(first);
        }
    }
    if (notifier_ != nullptr && !open.blocked) {
        notifier_->Ringing(open.key, Shown(record));
    }
    // Finish may take lock_ itself, so the oldest call is moved out under the lock and finished
    // here. A key is never empty, so an empty one means none was removed.
    if (!oldest.key.empty()) {
        Finish(std::move(oldest), calllog::outcome::kMissed);
    }
}

void CallRecorder::CreditLocked(int utterances)
{
    const auto announced = open_.find(announced_);
    // With 5 credited and a count of 8, the announced call gets 3 more. A count that has not grown
    // adds nothing.
    if (announced != open_.end() && utterances > credited_) {
        announced->second.record.announced += utterances - credited_;
    }
    // Moves on even when no open call is announced, so those utterances are not given to a later
    // one.
    credited_ = utterances;
}

void CallRecorder::Announcing(const std::string &source, const std::string &id, int utterances)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Credit comes first: once announced_ changes, the earlier call's utterances would go to the
    // new one.
    CreditLocked(utterances);
    announced_ = id.empty() ? std::string() : CallKey{source, id}.Text();
}

void CallRecorder::Answered(const std::string &source, const std::string &id, int utterances)
{
    const std::string key = CallKey{source, id}.Text();
    bool blocked = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        CreditLocked(utterances);
        const auto found = open_.find(key);
        // Unknown calls and repeated answers end here, so the observer and the notifier hear of an
        // answer once.
        if (found == open_.end() || calllog::Answered(found->second.record)) {
            return;
        }
        found->second.record.outcome = calllog::outcome::kAnswered;
        blocked = found->second.blocked;
        if (observer_ != nullptr) {
            observer_->Answered(source, id);
        }
    }
    if (notifier_ != nullptr && !blocked) {
        notifier_->Answered(key);
    }
}

void CallRecorder::Blocked(const std::string &source, const std::string &id)
{
    const std::string key = CallKey{source, id}.Text();
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = open_.find(key);
        if (found == open_.end() || found->second.blocked) {
            return;
        }
        found->second.blocked = true;
        if (observer_ != nullptr) {
            observer_->Blocked(source, id);
        }
    }
    if (notifier_ != nullptr) {
        notifier_->Answered(key);  // closes its notification
    }
}

void CallRecorder::Ended(const std::string &source, const std::string &id, const char *how,
                         int utterances)
{
    Open call;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Done before the removal, or the last utterances of the call that ends would be lost.
        CreditLocked(utterances);
        const auto found = open_.find(CallKey{source, id}.Text());
        if (found == open_.end()) {
            return;
        }
        call = std::move(found->second);
        open_.erase(found);
    }
    Finish(std::move(call), how);
}

void CallRecorder::EndAll(const std::string &source, int utterances)
{
    std::vector<Open> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        CreditLocked(utterances);
        for (auto call = open_.begin(); call != open_.end();) {
            if (source.empty() || call->second.record.source == source) {
                ended.push_back(std::move(call->second));
                call = open_.erase(call);
            } else {
                ++call;
            }
        }
    }
    for (Open &call : ended) {
        Finish(std::move(call), calllog::outcome::kMissed);
    }
}

void CallRecorder::Finish(Open call, const char *how)
{
    call.record.ended = calllog::Rfc3339(std::time(nullptr));
    const bool answered = calllog::Answered(call.record);  // its notification is closed
    if (!answered) {
        call.record.outcome = how;
    }
    // Blocked outranks even an answer. Quiet needs no answer and no credited utterance: a call
    // that began in the quiet but was announced twice before the caller hung up keeps `how`.
    if (call.blocked) {
        call.record.outcome = calllog::outcome::kBlocked;
    } else if (call.quiet && call.record.announced == 0 && !answered) {
        call.record.outcome = calllog::outcome::kQuiet;
    }
    if (notifier_ != nullptr && !call.blocked && !answered) {
        notifier_->Missed(call.key, Shown(call.record));
    }
    if (observer_ != nullptr) {
        // After the call left open_, so after everything told of it before.
        std::lock_guard<std::mutex> hold(lock_);
        observer_->Ended(call.id, call.record);
    }
    Write(call.record);
}

void CallRecorder::Write(const calllog::CallRecord &record)
{
    if (writer_ != nullptr) {
        writer_->Write(calllog::ToJsonLine(record));
    }
}

bool CallRecorder::Flush(std::string &unwritten)
{
    unwritten.clear();
    return writer_ == nullptr || writer_->Flush(unwritten);
}

}  // namespace tolvane::announce
