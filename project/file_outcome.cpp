/*
 * Builds the status and message for an open or save that did not succeed. The four public
 * functions differ only in their status and in the fixed text around the reason, which is turned
 * into a sentence on the way.
 */
#include "project/file_outcome.h"

namespace kelm {
namespace {

FileOutcome outcome(FileStatus status, const std::string& before, const std::string& reason,
                    const std::string& after) {
    // `before` brings its own trailing space and `after` its leading one; nothing is added between
    // the parts.
    return {status, before + asSentence(reason) + after};
}

}  // namespace

// "it is a folder" becomes "It is a folder." A text starting with a digit, a quote or a non-ASCII
// letter keeps its start, and an empty one stays empty.
std::string asSentence(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    // A question keeps its question mark.
    if (!text.empty() && text.back() != '.' && text.back() != '?' && text.back() != '!') {
        text.push_back('.');
    }
    return text;
}

FileOutcome nothingRead(const std::string& path, const std::string& reason) {
    return outcome(FileStatus::NothingDone, "Nothing was read from " + path + ". ", reason,
                   " The project is unchanged.");
}

FileOutcome loadFailed(const std::string& path, const std::string& reason) {
    return outcome(FileStatus::Failed, "Cannot load " + path + ". ", reason, "");
}

FileOutcome nothingWritten(const std::string& path, const std::string& reason) {
    return outcome(FileStatus::NothingDone, "Nothing was written to " + path + ". ", reason,
                   " An existing file of that name is left as it was.");
}

FileOutcome saveFailed(const std::string& path, const std::string& reason) {
    return outcome(FileStatus::Failed, "Cannot save " + path + ". ", reason, "");
}

}  // namespace kelm
