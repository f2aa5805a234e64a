// What the program asks of the layer's runtime calls and resource lookup:
// files made only where nothing lies yet, reads that stop at the end of a
// file, and resources found by name in any case or by number. Links, FIFOs,
// file modes and a folder swapped under the program are POSIX's; on Windows
// the cases that need them are left out and the rest run alike.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "music/music.h"
#include "platform/midas.h"
#include "platform/runtime.h"
#include "platform/seam.h"
#include "tests/test_files.h"

namespace {

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

constexpr int NewFileFlags = _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY;

TEST(RuntimeFiles, ANewFileIsMadeOnlyWhereNothingLies) {
    const std::string path = TempPath("made.temp");
    int file = _open(path.c_str(), NewFileFlags, _S_IREAD | _S_IWRITE);
    ASSERT_NE(file, -1);
    EXPECT_EQ(_write(file, "module", 6), 6);
    EXPECT_EQ(_close(file), 0);
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    // The name taken: refused, and what is there stays.
    EXPECT_EQ(_open(path.c_str(), NewFileFlags, _S_IREAD | _S_IWRITE), -1);
    EXPECT_EQ(ReadFile(path), "module");
#ifndef _WIN32
    const std::string target = TempPath("target"), link = TempPath("link.temp");

    // A link at the name is not followed, whether or not its target exists.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(_open(link.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE), -1);
    EXPECT_FALSE(std::filesystem::exists(target));
    std::ofstream(target) << "keep";
    EXPECT_EQ(_open(link.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE), -1);
    EXPECT_EQ(ReadFile(target), "keep");
#endif
}

TEST(RuntimeFiles, ReadsStopAtTheEndOfTheFile) {
    const std::string path = TempPath("six.bin");
    std::ofstream(path, std::ios::binary) << "abcdef";
    HFILE file = _lopen(path.c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    char buffer[16] = {};
    EXPECT_EQ(_lread(file, buffer, 4), 4u);
    EXPECT_EQ(_lread(file, buffer + 4, 10), 2u);
    EXPECT_EQ(std::string(buffer), "abcdef");
    EXPECT_EQ(_lread(file, buffer, 10), 0u);
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(_lopen(TempPath("none.bin").c_str(), OF_READ), HFILE_ERROR);
}

#ifndef _WIN32
// A world-writable temporary directory without the sticky bit: another user
// moves our new folder away and puts a link to a folder of theirs in its
// place. Our file is still made, read back by the player and removed in the
// folder made; nothing of theirs is read or removed; our folder goes.
TEST(RuntimeFiles, TheFolderMadeIsTheFolderUsedAfterASwap) {
    namespace fs = std::filesystem;
    const fs::path base = MakeTestFolder("swapped");
    ASSERT_FALSE(base.empty());
    fs::create_directories(base / "tmp");
    fs::permissions(base / "tmp", fs::perms::all);
    fs::create_directories(base / "theirs");
    std::ofstream(base / "theirs" / "tevarine.temp") << "their own file";

    std::string folder = (base / "tmp" / "tevarine-XXXXXX").string();
    ASSERT_NE(_mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/tevarine.temp";
    ASSERT_EQ(rename(folder.c_str(), (base / "tmp" / "moved").c_str()), 0);
    ASSERT_EQ(symlink((base / "theirs").c_str(), folder.c_str()), 0);

    int made = _open(file.c_str(), NewFileFlags, _S_IREAD | _S_IWRITE);
    ASSERT_NE(made, -1);
    EXPECT_EQ(_write(made, ModuleBytes, ModuleSize), ModuleSize);
    EXPECT_EQ(_close(made), 0);
    EXPECT_EQ(ReadFile(base / "tmp" / "moved" / "tevarine.temp").size(), size_t(ModuleSize));

    // Their file is no module: a load that read it would fail.
    MIDASstartup();
    MIDASinit();
    MIDASmodule module = MIDASloadModule(file.c_str());
    EXPECT_NE(module, nullptr);
    if (module) MIDASfreeModule(module);
    MIDASclose();

    EXPECT_EQ(_unlink(file.c_str()), 0);
    EXPECT_EQ(_rmdir(folder.c_str()), 0);
    // The tear-down tries again, as it does every time: the name now leads
    // through their link, and is not followed.
    EXPECT_EQ(_unlink(file.c_str()), -1);
    EXPECT_EQ(_rmdir(folder.c_str()), -1);
    EXPECT_EQ(ReadFile(base / "theirs" / "tevarine.temp"), "their own file");
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_FALSE(fs::exists(base / "tmp" / "moved"));
    fs::remove_all(base);
}

// The player reads a module only from a regular file: a FIFO holding a
// whole module, its writer gone (so that a read would end cleanly), or a
// link to a module file, is no module file.
TEST(RuntimeFiles, ThePlayerLoadsOnlyARegularFile) {
    namespace fs = std::filesystem;
    const fs::path base = MakeTestFolder("loaded");
    ASSERT_FALSE(base.empty());
    std::ofstream(base / "module.mod", std::ios::binary).write(reinterpret_cast<const char*>(ModuleBytes), ModuleSize);
    fs::create_symlink(base / "module.mod", base / "link.mod");
    ASSERT_EQ(mkfifo((base / "fifo.mod").c_str(), 0600), 0);
    int reader = open((base / "fifo.mod").c_str(), O_RDONLY | O_NONBLOCK);
    int writer = open((base / "fifo.mod").c_str(), O_WRONLY);
    ASSERT_EQ(write(writer, ModuleBytes, ModuleSize), ModuleSize);
    close(writer);

    MIDASstartup();
    MIDASinit();
    for (const char* name : {"module.mod", "fifo.mod", "link.mod"}) {
        MIDASmodule module = MIDASloadModule((base / name).c_str());
        EXPECT_EQ(module != nullptr, std::string(name) == "module.mod") << name;
        if (module) MIDASfreeModule(module);
    }
    MIDASclose();
    close(reader);
    fs::remove_all(base);
}
#endif

// Where the module file cannot be made in the new private folder, the
// folder goes too: nothing is left in the temporary directory.
TEST(RuntimeFiles, TheFolderGoesWhenTheModuleFileCannotBeMade) {
    namespace fs = std::filesystem;
    const fs::path base = MakeTestFolder("unmade");
    ASSERT_FALSE(base.empty());
    const char* saved = std::getenv(TemporaryVariable);
    const std::string restore = saved ? saved : "";
    SetEnvironment(TemporaryVariable, base.string().c_str());
    SeamFailCall("_open", E_FAIL);
    EXPECT_EQ(WriteModuleCopy(), ModuleNotWritten);
    EXPECT_TRUE(fs::is_empty(base));
    SetEnvironment(TemporaryVariable, restore.c_str());
    fs::remove_all(base);
}

TEST(Resources, AreFoundByNameInAnyCaseOrByNumber) {
    HMODULE self = GetModuleHandleA(nullptr);
    struct Case {
        const char* what;
        LPCSTR name;
        LPCSTR type;
        DWORD size;  // 0: not found
    };
    const Case cases[] = {
        {"LOGO", "LOGO", RT_BITMAP, 33592},
        {"logo in lower case", "logo", RT_BITMAP, 33592},
        {"QUILDA", "QUILDA", RT_BITMAP, 104},
        {"the module by #100", "#100", RT_RCDATA, ModuleSize},
        {"the module by number", MAKEINTRESOURCEA(100), RT_RCDATA, ModuleSize},
        {"the icon group", MAKEINTRESOURCEA(101), RT_GROUP_ICON, 34},
        {"LOGO is no raw data", "LOGO", RT_RCDATA, 0},
        {"no resource 99", "#99", RT_RCDATA, 0},
        {"no such name", "LOGOS", RT_BITMAP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRSRC found = FindResourceA(self, c.name, c.type);
        if (c.size == 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(SizeofResource(self, found), c.size);
        EXPECT_NE(LockResource(LoadResource(self, found)), nullptr);
    }
}

}  // namespace
