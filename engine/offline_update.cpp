/*
 * Copies a project record into the programmer's store and reads it back to compare. One list of
 * blocks drives both passes: UpdateDeviceFile connects, erases, programs every block and then
 * verifies every block. ProgramBlock and VerifyBlock supply the action for one chunk, while
 * forEachChunk does the splitting, the progress and the stop requests. An offset in the record is
 * also the address in the store, so one number serves both sides. The first failure ends the
 * passes, and the link is closed after it.
 */
#include "engine/offline_update.h"

#include <array>
#include <optional>
#include <vector>

#include "common/text_format.h"
#include "engine/log_texts.h"
#include "engine/target_operations.h"
#include "project/project_record.h"

namespace kelm::engine {
namespace {

// Also the size of VerifyBlock's buffer, so no chunk may be longer.
constexpr std::uint32_t kChunk = 1024;
constexpr std::uint32_t kChunkGranule = 256;

struct StoreBlock {
    std::uint32_t offset;
    std::uint32_t length;
};

// The blocks of the store in the order they are written and checked. The auxiliary blocks
// arrive only inside project files; they are written like the others so that the check finds
// in the store what the project holds (a length of 0 moves nothing).
std::vector<StoreBlock> storeBlocks(const std::uint8_t* project) {
    const ConstRecordView record(project);
    // The record must have a page size other than 0. The map takes one bit for each page and the
    // CRC table two bytes: 64 pages give 8 and 128 bytes.
    const std::uint32_t flashPages = record.get(field::flashSize) / record.get(field::pageSize);
    // storeProgressTotal counts the first four entries as one step each and the others by length,
    // so the fixed 1 KB blocks must stay in front.
    return {
        {layout::kConfigBlock, layout::kBlockSize},
        {layout::kDeviceBlock, layout::kBlockSize},
        {layout::kReservedBlock2, layout::kBlockSize},
        {layout::kReservedBlock3, layout::kBlockSize},
        {layout::kPageMap, flashPages / 8},
        {layout::kPageCrcTable, flashPages * 2},
        {layout::kAuxBlockA, record.get(field::auxASize)},
        {layout::kAuxBlockB, record.get(field::auxBSize)},
        {layout::kAuxBlockC, record.get(field::auxCSize)},
        {layout::kImage, record.get(field::imageSize)},
    };
}

// Calls `move(offset, length)` for every chunk of a block, with the progress and bar text of
// that chunk, and stops at the first failure, or before a chunk when the user asks `step` to.
template <typename Move>
ResultCode forEachChunk(EngineContext& context, std::uint32_t offset, std::uint32_t length,
                        const char* step, const char* barText, Move move) {
    // A length of 1300 becomes 1536 and moves as 1024 and 512 bytes. A length of 0 stays 0, and
    // the loop does not run.
    const std::uint32_t rounded = (length + kChunkGranule - 1) / kChunkGranule * kChunkGranule;
    for (std::uint32_t done = 0; done < rounded; done += kChunk) {
        const std::uint32_t chunk = rounded - done >= kChunk ? kChunk : rounded - done;
        // The position is set before the count goes up, so the bar shows the whole chunks finished
        // so far. A shorter last chunk leaves it where it is.
        if (chunk == kChunk) {
            context.host.SetProgressPosition(context.state.progressCount);
            ++context.state.progressCount;
        }
        context.host.SetProgressText(formatText(barText, offset + done));
        // Asked between chunks, so a stop does not cut a transfer short; the offset given is that
        // of the first chunk not moved.
        if (StopRequested(context, step, offset + done)) return StoppedByUser;
        const ResultCode result = move(offset + done, chunk);
        if (result != Success) return result;
    }
    return Success;
}

}  // namespace

std::uint16_t storeProgressTotal(const std::uint8_t* record) {
    std::uint32_t total = 4;
    const std::vector<StoreBlock> blocks = storeBlocks(record);
    // A block shorter than 1 KB adds no step: a CRC table of 128 bytes counts 0.
    for (std::size_t i = 4; i < blocks.size(); ++i) total += blocks[i].length / kChunk;
    return static_cast<std::uint16_t>(total);
}

ResultCode ProgramBlock(EngineContext& context, std::uint32_t offset, std::uint32_t length) {
    return forEachChunk(
        context, offset, length, "Programming", "Program: %08XH",
        [&](std::uint32_t chunkOffset, std::uint32_t chunkLength) -> ResultCode {
            // Because the length was rounded up, the last chunk can take up to 255 bytes of the
            // record beyond the block. A table of 128 bytes sends 256.
            const ResultCode result = context.state.driver->WriteMemory(
                chunkOffset, context.state.project + chunkOffset, chunkLength);
            if (result != Success) {
                context.host.LogLine(programmingFailedLine(chunkOffset));
            }
            return result;
        });
}

ResultCode VerifyBlock(EngineContext& context, std::uint32_t offset, std::uint32_t length) {
    // One buffer serves all the chunks; just the first chunkLength bytes are fresh after a read.
    std::array<std::uint8_t, kChunk> received{};
    return forEachChunk(
        context, offset, length, "Verify", "Verify: %08XH",
        [&](std::uint32_t chunkOffset, std::uint32_t chunkLength) -> ResultCode {
            const ResultCode result =
                context.state.driver->ReadMemory(chunkOffset, received.data(), chunkLength);
            if (result != Success) {
                context.host.LogLine(readFailedLine(chunkOffset));
                return result;
            }
            const std::uint8_t* expected = context.state.project + chunkOffset;
            const std::optional<std::uint32_t> at =
                firstDifference(received.data(), expected, chunkLength);
            if (!at) return Success;
            // The index is relative to the chunk: index 3 in the chunk at 400H is logged as
            // 00000403H.
            context.host.LogLine(
                mismatchLine(chunkOffset + *at, received[*at], expected[*at]));
            // The read itself succeeded, so there is no driver code to pass on; the log line above
            // carries the detail.
            return InternalError;
        });
}

ResultCode UpdateDeviceFile(EngineContext& context) {
    RunnerState& state = context.state;
    const std::vector<StoreBlock> blocks = storeBlocks(state.project);
    const std::uint16_t total = storeProgressTotal(state.project);

    const auto programAndCheck = [&]() -> ResultCode {
        ResultCode result = ConnectTarget(context);
        if (result != Success) return result;
        result = EraseFullChip(context);
        if (result != Success) return result;

        // The count runs on from block to block, so it is reset once for each phase and not for
        // each block.
        state.progressCount = 0;
        context.host.SetProgressRange(total);
        for (const StoreBlock& block : blocks) {
            result = ProgramBlock(context, block.offset, block.length);
            if (result != Success) return result;
        }
        // Chunks under 1 KB do not move the bar, so the end position is set outright.
        context.host.SetProgressPosition(total);
        context.host.LogLine("Programming Done.");

        state.progressCount = 0;
        context.host.SetProgressRange(total);
        for (const StoreBlock& block : blocks) {
            result = VerifyBlock(context, block.offset, block.length);
            if (result != Success) return result;
        }
        context.host.SetProgressPosition(total);
        context.host.LogLine("Verify OK.");
        return Success;
    };

    const ResultCode result = programAndCheck();
    // Runs whether or not the passes succeeded. A failure from them wins over the result of
    // closing, which is returned when all else went well.
    const ResultCode closed = DisconnectTarget(context);
    return result != Success ? result : closed;
}

}  // namespace kelm::engine
