/*
 * Reads a call log together with its rotated file into one list, newest first, and lays such a
 * list out as text. ReadCalls holds the log's read lock while ReadFile goes through each file line
 * by line; it gathers into local vectors, so that a pass can be repeated, and hands over the calls
 * only at the end. FormatTable first turns every call into a row of strings, then either joins the
 * fields with tabs or cuts, pads and colours them for a terminal. Text taken from the records goes
 * through Shown before it enters a row.
 */
#include "CallList.h"

#include <algorithm>

#include "CallLogFile.h"
#include "CallTime.h"
#include "ModuleLoader.h"
#include "Strings.h"
#include "SystemText.h"
#include "UntrustedText.h"
#include "UserFile.h"

namespace tolvane::calls {
namespace {

// A log is rotated at kCallLogLimit; a file far past it is no log of ours.
constexpr std::size_t kReadLimit = 4 * calllog::kCallLogLimit;
constexpr std::size_t kLineWidth = 32;    // the line column at most, in characters
constexpr std::size_t kCallerWidth = 40;  // the caller's (names are cut to 40)

// Adds the calls of one file to `calls` in file order. A line that cannot be parsed costs a
// warning, not the file; false is returned only when ReadUserFile fails.
bool ReadFile(const std::string &path, std::vector<ListedCall> &calls,
              std::vector<std::string> &warnings, std::string &error)
{
    // Tested first so that a log that was never rotated, or not yet written, counts as empty and
    // not as an error.
    if (!host::FileExists(path)) {
        return true;
    }
    std::string text;
    if (!contacts::ReadUserFile(path, kReadLimit, text, error)) {
        error = "cannot read " + support::PrintableSystemText(path) + ": " + error;
        return false;
    }
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline makes find return npos, which min turns into the text's
        // size. For "a\nb" the ends are 1 and 3; `start` then becomes 4, past the size, and the
        // loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so the number in a warning is the one an editor
        // shows.
        ++number;
        if (support::Trimmed(line, " \t\r").empty()) {
            continue;
        }
        ListedCall call;
        if (!calllog::FromJsonLine(line, call.record) ||
            !calllog::ParseRfc3339(call.record.began, call.began)) {
            warnings.push_back(support::PrintableSystemText(path) + ": line " +
                               std::to_string(number) + " is no call record; skipped");
            continue;
        }
        calls.push_back(std::move(call));
    }
    return true;
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): the two bytes C3 A9 count
// as one. This is the unit of the column widths; a byte count would misalign names with accents.
std::size_t Characters(const std::string &text)
{
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

// `text` cut to `width` characters, an ellipsis in place of the rest.
std::string Fit(const std::string &text, std::size_t width)
{
    if (Characters(text) <= width) {
        return text;
    }
    std::string cut;
    std::size_t count = 0;
    // Stops one short of `width` to leave room for the ellipsis: "abcdef" at width 4 gives "abc"
    // and the ellipsis. A character is counted only once its last byte is copied, so none is cut
    // in the middle.
    for (std::size_t at = 0; at < text.size() && count + 1 < width; ++at) {
        cut += text[at];
        if (at + 1 >= text.size() || (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return cut + "\xE2\x80\xA6";
}

std::string Shown(const std::string &text)
{
    return support::EscapeControls(text);
}

}  // namespace

bool ReadCalls(const std::string &path, std::vector<ListedCall> &calls,
               std::vector<std::string> &warnings, std::string &error)
{
    std::vector<ListedCall> read;
    std::vector<std::string> problems;
    // A pass is repeated when the lock reports Missing() although the log exists afterwards. The
    // limit of nine passes keeps a lock that stays missing from looping forever; the last reading
    // is then used as it is.
    for (int attempt = 0;; ++attempt) {
        // As one: no writer rotates the log between the two readings.
        const calllog::CallLogReadLock rotation(path);
        // Without this a repeated pass would list the calls and warnings of the one before again.
        read.clear();
        problems.clear();
        // The rotated file goes first because it holds the older calls; the reversal below relies
        // on that order.
        if (!ReadFile(calllog::RotatedCallLogPath(path), read, problems, error) ||
            !ReadFile(path, read, problems, error)) {
            // The warnings gathered so far are still handed over, but `calls` stays untouched.
            warnings.insert(warnings.end(), problems.begin(), problems.end());
            return false;
        }
        if (!rotation.Missing() || !host::FileExists(path) || attempt == 8) {
            break;
        }
    }
    warnings.insert(warnings.end(), problems.begin(), problems.end());
    // The files hold the calls by their ends, oldest first: newest first by
    // their beginnings, and of two that began in one second the later one.
    std::reverse(read.begin(), read.end());
    // Must be stable to keep the reversed order among equals. Calls A, B, C in the files, begun at
    // 100, 100 and 90, are reversed to C, B, A and sorted to B, A, C.
    std::stable_sort(read.begin(), read.end(),
                     [](const ListedCall &a, const ListedCall &b) { return a.began > b.began; });
    calls.insert(calls.end(), read.begin(), read.end());
    return true;
}

// Works by exclusion: an outcome that Answered() does not accept counts as missed unless it is
// kBlocked, words unknown to OutcomeText included.
bool Missed(const calllog::CallRecord &record)
{
    return !calllog::Answered(record) && record.outcome != calllog::outcome::kBlocked;
}

// An unknown outcome is returned as the record has it, so the result needs escaping before it is
// printed; FormatTable does that.
std::string OutcomeText(const std::string &outcome)
{
    if (outcome == calllog::outcome::kAnswered) {
        return "answered";
    }
    if (outcome == calllog::outcome::kGivenUp) {
        return "given up";
    }
    if (outcome == calllog::outcome::kMissed) {
        return "missed";
    }
    return outcome.empty() ? std::string("?") : outcome;
}

// `colour` has an effect only together with `terminal`.
std::string FormatTable(const std::vector<ListedCall> &calls, bool terminal, bool colour)
{
    using Row = std::vector<std::string>;
    std::vector<Row> rows;
    rows.push_back({"TIME", "LINE", "CALLER", "NUMBER", "ENDED", "ANNOUNCED"});
    for (const ListedCall &call : calls) {
        const calllog::CallRecord &r = call.record;
        const std::string when = calllog::LocalMinute(call.began);  // in the viewer's zone
        std::string caller = r.name;
        if (caller.empty()) {
            caller = r.withheld ? "(withheld)" : "(unknown)";
        }
        const std::string &line = r.label.empty() ? r.line : r.label;
        // A withheld call shows "-" even if its record carries a number.
        std::string number = r.withheld ? std::string("-") : r.number;
        if (number.empty()) {
            number = "-";
        }
        // Escaped before Fit and Characters see the fields, so widths are measured on what is
        // printed. The sign before the count is two bytes but one character.
        rows.push_back({when, Shown(line), Shown(caller), Shown(number),
                        Shown(OutcomeText(r.outcome)), "\xC3\x97" + std::to_string(r.announced)});
    }
    std::string out;
    // Fields are not cut here, so a program reading the output gets them in full.
    if (!terminal) {
        for (const Row &row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                out += (i == 0 ? "" : "\t") + row[i];
            }
            out += '\n';
        }
        return out;
    }
    // One limit for each column of the heading; a new column needs an entry here too, and the
    // ENDED index below must still match.
    const std::size_t limits[] = {23, kLineWidth, kCallerWidth, kCallerWidth, 16, 12};
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (Row &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = Fit(row[i], limits[i]);
            widths[i] = std::max(widths[i], Characters(row[i]));
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row &row = rows[r];
        // Row 0 is the heading, so row r belongs to calls[r - 1]; this holds because each call
        // adds exactly one row.
        const bool missed = r > 0 && Missed(calls[r - 1].record);
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string cell = row[i];
            // The last column is not padded, which avoids trailing blanks. With a width of 8 from
            // "given up", "missed" gets 8 - 6 + 2 = 4 spaces.
            if (i + 1 < row.size()) {
                cell += std::string(widths[i] - Characters(row[i]) + 2, ' ');
            }
            // Column 4 is ENDED. The colour codes go in after the padding was worked out, as they
            // take no room on the screen; substr takes the padding by the bytes of the text and
            // leaves it uncoloured.
            if (colour && i == 4 && missed) {
                cell = "\x1b[31m" + row[i] + "\x1b[0m" + cell.substr(row[i].size());
            }
            text += cell;
        }
        out += colour && r == 0 ? "\x1b[1m" + text + "\x1b[0m\n" : text + "\n";
    }
    return out;
}

}  // namespace tolvane::calls
