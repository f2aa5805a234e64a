// The Win32 file calls behind the runtime on Windows: the module's private
// folder admits the user alone, a new file is made only where nothing lies,
// and the read-back takes nothing but a regular file of at most the limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/files.h"
#include "platform/windows/security.h"

namespace {

namespace files = platform::windows;

constexpr size_t Limit = size_t(1) << 20;

// A symbolic link at `link` to `target`, where the system makes one: Wine 8
// answers that it did and makes nothing.
bool Linked(const std::string& link, const std::string& target) {
    return CreateSymbolicLinkA(link.c_str(), target.c_str(), 0) &&
           GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder of the test's own under the system's temporary folder.
class WindowsFiles : public testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(files::TemporaryFolder(temp, sizeof temp), 0u);
        std::string pattern = std::string(temp) + "velmora-files-XXXXXX";
        ASSERT_TRUE(files::MakePrivateFolder(pattern.data()));
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Path(const char* name) const { return (folder / name).string(); }

    void Write(const char* name, size_t size) const {
        std::ofstream(Path(name), std::ios::binary) << std::string(size, 'm');
    }

    std::filesystem::path folder;
};

// Wine keeps no security descriptor of its own for a folder on this file
// system: it answers with one made from the Unix permissions.
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// One entry, allowing the token's user everything and inherited by what is
// made inside; no entry inherited from the temporary folder above.
void ExpectUserAlone(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl != nullptr);
    ASSERT_EQ(acl->AceCount, 1);
    ACCESS_ALLOWED_ACE* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&entry)));
    EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(entry->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_TRUE(entry->Mask & (GENERIC_ALL | FILE_ALL_ACCESS));

    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) BYTE user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(&entry->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
}

TEST(PrivateSecurity, AdmitsTheUserAlone) {
    platform::windows::PrivateSecurity security;
    ASSERT_TRUE(platform::windows::MakePrivateSecurity(security));
    EXPECT_EQ(security.attributes.lpSecurityDescriptor, &security.descriptor);
    EXPECT_FALSE(security.attributes.bInheritHandle);
    ExpectUserAlone(&security.descriptor);
}

// What the system keeps for the folder it made: the same descriptor.
TEST_F(WindowsFiles, PrivateFolderKeepsThatDescriptor) {
    if (UnderWine()) GTEST_SKIP() << "Wine keeps no folder descriptor of its own here";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(folder.string().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    ExpectUserAlone(descriptor);
    LocalFree(descriptor);
}

TEST_F(WindowsFiles, PrivateFolderNamesAreFreshAndTheTemplateIsChecked) {
    EXPECT_EQ(folder.filename().string().substr(0, 14), "velmora-files-");
    EXPECT_EQ(folder.filename().string().find('X'), std::string::npos);
    std::string first = Path("made-XXXXXX"), second = first;
    ASSERT_TRUE(files::MakePrivateFolder(first.data()));
    ASSERT_TRUE(files::MakePrivateFolder(second.data()));
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::is_directory(first));
    EXPECT_TRUE(files::RemoveFolder(first.c_str()));
    EXPECT_FALSE(std::filesystem::exists(first));

    std::string noPattern = Path("made-XXXX");
    EXPECT_FALSE(files::MakePrivateFolder(noPattern.data()));
}

// CREATE_NEW: never over a file already there.
TEST_F(WindowsFiles, NewFileIsMadeOnlyWhereNothingLies) {
    const std::string path = Path("module.temp");
    int file = files::Open(path.c_str(), true, true, true, true, false);
    ASSERT_NE(file, -1);
    EXPECT_EQ(files::Write(file, "module", 6), 6);
    EXPECT_EQ(files::Close(file), 0);
    EXPECT_EQ(files::Open(path.c_str(), true, true, true, true, false), -1);
    EXPECT_EQ(std::filesystem::file_size(path), 6u);
}

// A link planted at the name: never written through nor read back; its
// target is left as it was.
TEST_F(WindowsFiles, PlantedLinkIsNeitherWrittenNorRead) {
    Write("target", 3);
    const std::string link = Path("planted.temp");
    if (!Linked(link, Path("target"))) GTEST_SKIP() << "no symbolic links here";
    int planted = files::Open(link.c_str(), true, true, true, true, false);
    EXPECT_EQ(planted, -1);
    if (planted != -1) files::Close(planted);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(files::ReadRegularFile(link.c_str(), Limit, bytes));
    EXPECT_EQ(std::filesystem::file_size(Path("target")), 3u);
}

struct ReadBackCase {
    const char* name;
    size_t size;      // bytes written at the name, for a plain file
    bool readable;
};

class ReadBack : public WindowsFiles, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBack, TakesOnlyARegularFileWithinTheLimit) {
    const ReadBackCase& c = GetParam();
    Write(c.name, c.size);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(files::ReadRegularFile(Path(c.name).c_str(), Limit, bytes), c.readable);
    EXPECT_EQ(bytes.size(), c.readable ? c.size : bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadBack,
                         testing::Values(ReadBackCase{"empty", 0, true}, ReadBackCase{"module", 2000, true},
                                         ReadBackCase{"at-the-limit", Limit, true},
                                         ReadBackCase{"past-the-limit", Limit + 1, false}));

TEST_F(WindowsFiles, ReadBackRefusesFoldersDevicesAndMissingFiles) {
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(files::ReadRegularFile(folder.string().c_str(), Limit, bytes));
    EXPECT_FALSE(files::ReadRegularFile("NUL", Limit, bytes));
    EXPECT_FALSE(files::ReadRegularFile(Path("missing").c_str(), Limit, bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
