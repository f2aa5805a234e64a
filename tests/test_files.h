// Files for tests that run programs or write files: a folder of the test's
// own and a whole file read back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The variable that names the temporary folder: TMPDIR, or TMP on Windows.
#ifdef _WIN32
constexpr const char* TemporaryVariable = "TMP";
#else
constexpr const char* TemporaryVariable = "TMPDIR";
#endif

// Sets an environment variable for this process; null removes it.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    value ? setenv(name, value, 1) : unsetenv(name);
#endif
}

// A new, empty folder <TMPDIR or /tmp>/<prefix>-XXXXXX (on Windows in the
// system's temporary folder), or an empty path when none could be made.
inline std::filesystem::path MakeTestFolder(const std::string& prefix) {
#ifdef _WIN32
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    for (unsigned attempt = 0; !failed && attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + "-" + std::to_string(std::rand()));
        if (std::filesystem::create_directory(folder, failed)) return folder;
    }
    return std::filesystem::path();
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
#endif
}

// Removes a test's folder and all in it; whether it went. A failure is no
// exception, so that it fails the case rather than ending the process.
inline bool RemoveTestFolder(const std::filesystem::path& folder) {
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    return !failed;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of resources/<name>, as the build embeds it; empty when it cannot be read.
inline std::vector<uint8_t> ReadResourceFile(const std::string& name) {
    const std::string bytes = ReadFile(std::filesystem::path(VELMORA_RESOURCE_DIR) / name);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// How a program run as a process ended: its exit code (-1 when it did not
// exit of itself) and what it wrote to its two output streams.
struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};
