/*
 * Checks how a path is split into name and extension and how the extension selects a file kind,
 * using plain strings without touching the disk.
 */
#include "project/file_kind.h"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(FileKind, ExtensionFromTheLastDotLowerCased) {
    struct Case {
        const char* path;
        const char* extension;
        FileKind kind;
    };
    // Only the text after the last slash is searched for a dot, so "/tmp/a.b/projA" has no
    // extension. The dot is part of the result: "fw." gives ".", which differs from the empty
    // result for "firmware". The whole extension must match, so ".binx" is not taken for ".bin".
    const Case cases[] = {
        {"/home/a/fw.bin", ".bin", FileKind::Bin},
        {"fw.HEX", ".hex", FileKind::Hex},
        {"project.Kmf", ".kmf", FileKind::Kmf},
        {"fw.hex.bak", ".bak", FileKind::Unknown},
        // A dot in a folder's name is no extension.
        {"/tmp/a.b/projA", "", FileKind::Unknown},
        {"/tmp/a.b/fw.HEX", ".hex", FileKind::Hex},
        {"firmware", "", FileKind::Unknown},
        {"/dir.d/firmware", "", FileKind::Unknown},
        {"fw.", ".", FileKind::Unknown},
        {"fw.binx", ".binx", FileKind::Unknown},
        {"fw.srec", ".srec", FileKind::Srec},
        {"fw.S19", ".s19", FileKind::Srec},
        {"fw.s28", ".s28", FileKind::Srec},
        {"fw.s37", ".s37", FileKind::Srec},
        {"fw.mot", ".mot", FileKind::Srec},
        {"fw.s37.old", ".old", FileKind::Unknown},
        {"fw.elf", ".elf", FileKind::Elf},
        {"fw.AXF", ".axf", FileKind::Elf},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(fileKindOf(c.path), c.kind) << c.path;
    }
}

TEST(FileKind, FileNameIsTheTextAfterTheLastSlash) {
    EXPECT_EQ(fileNameOf("/home/a/fw.bin"), "fw.bin");
    EXPECT_EQ(fileNameOf("fw.bin"), "fw.bin");
    // A path ending in a slash has an empty name, not the folder's.
    EXPECT_EQ(fileNameOf("dir/"), "");
}

}  // namespace
}  // namespace kelm
