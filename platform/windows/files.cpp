// The runtime's file and folder calls on Win32: the temporary folder, private
// folders, files opened without following reparse points, and the read-back
// that takes only a regular file.
#define _CRT_RAND_S
#include "platform/windows/files.h"
#include "platform/windows/security.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

namespace platform::windows {
namespace {

// The token's user, as its SID: the one account the private folder admits.
bool CurrentUser(TOKEN_USER* user, DWORD size) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    bool got = GetTokenInformation(token, TokenUser, user, size, &needed);
    CloseHandle(token);
    return got;
}

// Replaces the trailing "XXXXXX" with six random letters and digits.
bool FillName(char* pathTemplate) {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    size_t length = std::strlen(pathTemplate);
    if (length < 6 || std::strcmp(pathTemplate + length - 6, "XXXXXX") != 0) return false;
    for (size_t i = length - 6; i < length; ++i) {
        unsigned int value;
        if (rand_s(&value) != 0) return false;
        pathTemplate[i] = Letters[value % (sizeof Letters - 1)];
    }
    return true;
}

}  // namespace

uint32_t TemporaryFolder(char* buffer, uint32_t length) { return GetTempPathA(length, buffer); }

bool MakePrivateSecurity(PrivateSecurity& security) {
    TOKEN_USER* user = reinterpret_cast<TOKEN_USER*>(security.user);
    ACL* acl = reinterpret_cast<ACL*>(security.acl);
    if (!CurrentUser(user, sizeof security.user) || !InitializeAcl(acl, sizeof security.acl, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL,
                               user->User.Sid) ||
        !InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&security.descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    security.attributes = {sizeof security.attributes, &security.descriptor, FALSE};
    return true;
}

bool MakePrivateFolder(char* pathTemplate) {
    PrivateSecurity security;
    if (!MakePrivateSecurity(security)) return false;
    char original[MAX_PATH];
    if (std::strlen(pathTemplate) >= sizeof original) return false;
    std::strcpy(original, pathTemplate);
    // A name somebody already holds is tried again with other letters.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::strcpy(pathTemplate, original);
        if (!FillName(pathTemplate)) return false;
        if (CreateDirectoryA(pathTemplate, &security.attributes)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool RemoveFolder(const char* path) { return RemoveDirectoryA(path) != 0; }

int Open(const char* path, bool write, bool read, bool createNew, bool create, bool truncate) {
    DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
    DWORD disposition = createNew           ? CREATE_NEW
                        : create && truncate ? CREATE_ALWAYS
                        : create             ? OPEN_ALWAYS
                        : truncate           ? TRUNCATE_EXISTING
                                             : OPEN_EXISTING;
    HANDLE file = CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    int mode = _O_BINARY | (read && write ? _O_RDWR : write ? _O_WRONLY : _O_RDONLY);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), mode);
    if (descriptor == -1) CloseHandle(file);
    return descriptor;
}

int Write(int file, const void* buffer, unsigned count) { return _write(file, buffer, count); }

int Read(int file, void* buffer, unsigned count) { return _read(file, buffer, count); }

int Close(int file) { return _close(file); }

int ProcessId() { return int(GetCurrentProcessId()); }

bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes) {
    // Without backup semantics a folder does not open at all.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    constexpr DWORD NotRegular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
              !(info.dwFileAttributes & NotRegular) &&
              ((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) <= maxBytes;
    uint8_t block[8192];
    while (ok) {
        DWORD got = 0;
        if (!::ReadFile(file, block, sizeof block, &got, nullptr)) ok = false;
        if (!ok || got == 0) break;
        // A file that grows past the limit while it is read is refused too.
        if (bytes.size() + got > maxBytes) ok = false;
        else try {
            bytes.insert(bytes.end(), block, block + got);
        } catch (...) {
            ok = false;
        }
    }
    CloseHandle(file);
    return ok;
}

}  // namespace platform::windows
