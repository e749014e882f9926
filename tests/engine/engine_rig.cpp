/*
 * Records what the engine shows during a run and gives the engine tests their common steps.
 * RecordingHost turns each callback into a text event under one mutex and hands out copies, so a
 * test can read while the worker is still reporting. runOperation starts a run with the host's
 * settings, waits for its end and takes the result from the host. loadImage and markPages fill the
 * document's record beforehand, and both leave image, page map and sizes in agreement.
 */
#include "tests/engine/engine_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/text_format.h"
#include "project/project_record.h"

namespace kelm::testing {

void RecordingHost::record(std::string event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Called after the lock is released: std::mutex is not recursive, so a handler that reads
    // events() or lines() would otherwise deadlock.
    if (onEvent) onEvent(event);
}

void RecordingHost::LogLine(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // The line is stored first, so an onEvent handler already finds it in lines().
    record("log " + line);
}

void RecordingHost::SetProgressRange(std::uint16_t upper) {
    record("range " + std::to_string(upper));
}

void RecordingHost::SetProgressPosition(std::int32_t position) {
    record("pos " + std::to_string(position));
}

void RecordingHost::SetProgressText(const std::string& text) { record("text " + text); }

void RecordingHost::SetProgressColour(std::uint32_t colour) {
    record(formatText("colour %06X", colour));
}

void RecordingHost::UpdateProperty(int index, std::uint32_t value) {
    // The index is decimal and the value hexadecimal: 65536 is recorded as 10000.
    record(formatText("prop %d %X", index, value));
}

void RecordingHost::OperationDone(ResultCode result) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the event and onDone, so that both handlers can already see this result in
        // results().
        results_.push_back(result);
    }
    record("done " + std::to_string(result));
    if (onDone) onDone(result);
}

ConnectionSettings RecordingHost::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void RecordingHost::setSettings(const ConnectionSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

std::vector<std::string> RecordingHost::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> RecordingHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingHost::events(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    // The space ends the kind, so only the whole word matches: "pos 3" gives "3" for "pos".
    const std::string prefix = kind + " ";
    for (const std::string& event : events_) {
        if (event.rfind(prefix, 0) == 0) found.push_back(event.substr(prefix.size()));
    }
    return found;
}

std::vector<ResultCode> RecordingHost::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

// Empties the recordings only; the settings and both handlers stay for the next run.
void RecordingHost::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    events_.clear();
    results_.clear();
}

EngineRig::EngineRig()
    : runner(std::make_unique<OperationRunner>(document, host, scriptedFactory(target))) {}

ResultCode runOperation(OperationRunner& runner, RecordingHost& host, OperationId operation) {
    const std::size_t before = host.results().size();
    const StartResult started = runner.StartOperation(operation, host.settings());
    EXPECT_EQ(started, StartResult::Started) << startResultText(started, operation);
    if (started != StartResult::Started) return -1;
    EXPECT_TRUE(runner.waitUntilIdle(kRunLimit)) << "the run did not end";
    const std::vector<ResultCode> results = host.results();
    // Each run must report its end exactly once.
    EXPECT_EQ(results.size(), before + 1);
    return results.empty() ? -1 : results.back();
}

std::vector<std::string> linesOfLastRun(const RecordingHost& host) {
    const std::vector<std::string> lines = host.lines();
    // The test comes before the decrement, so the unsigned index visits the first line and stops
    // without wrapping.
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i].rfind("Start ", 0) == 0) return {lines.begin() + i, lines.end()};
    }
    return {};
}

void loadImage(RecordView r, std::uint32_t start, const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t pageSize = r.get(field::pageSize);
    // Rounds up to whole pages: with 128-byte pages, 300 bytes give 427 / 128 = 3 pages, or 384
    // bytes. The page size must not be 0.
    const std::uint32_t size =
        static_cast<std::uint32_t>((bytes.size() + pageSize - 1) / pageSize * pageSize);
    std::fill_n(r.at(layout::kImage), layout::kImageCapacity, 0xFF);
    std::copy(bytes.begin(), bytes.end(), r.at(layout::kImage));
    // Cleared first because the loop only sets bits; marks of an earlier image would remain.
    std::fill_n(r.at(layout::kPageMap), layout::kPageMapCapacity, 0);
    for (std::uint32_t page = 0; page < size / pageSize; ++page) {
        const std::uint8_t* data = r.at(layout::kImage + page * pageSize);
        if (std::any_of(data, data + pageSize, [](std::uint8_t b) { return b != 0xFF; })) {
            // One bit for each page, lowest bit first: page 10 is bit 2 of byte 1. Pages of only
            // 0xFF stay unmarked.
            r.at(layout::kPageMap)[page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
        }
    }
    r.set(field::imageStart, start);
    r.set(field::imageSize, size);
    r.set(field::runAddress, start);
}

void markPages(RecordView r, std::uint32_t pages, const std::vector<std::uint32_t>& marked) {
    const std::uint32_t pageSize = r.get(field::pageSize);
    std::vector<std::uint8_t> bytes(pages * pageSize, 0xFF);
    for (std::uint32_t page : marked) {
        // Page 254 would be filled with 0xFF and so count as empty; the marked pages must also be
        // below `pages`.
        std::fill_n(bytes.begin() + page * pageSize, pageSize, static_cast<std::uint8_t>(page + 1));
    }
    loadImage(r, 0x08000000, bytes);
}

void EngineRig::programFlashWithImage() {
    RecordView r = record();
    // The image must start at or above the flash base, or this unsigned difference wraps.
    const std::uint32_t offset = r.get(field::imageStart) - FakeTarget::kFlashBase;
    std::copy_n(r.at(layout::kImage), r.get(field::imageSize), target.flash.begin() + offset);
}

}  // namespace kelm::testing
