// What velmora-capture writes: indexed PNG files, a WAV file, and a video
// made by ffmpeg from raw RGB frames on its standard input.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/capture/capture.h"

extern char** environ;

namespace {

constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;

FILE* WavFile = nullptr;
uint32_t WavFrames = 0;

FILE* VideoPipe = nullptr;
pid_t VideoProcess = -1;
int32_t VideoScale = 1;
char VideoBuffer[1 << 20];
uint8_t VideoRow[ScreenWidth * MaxScale * 3];

void PutLittle(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 44-byte header of a 16-bit stereo PCM file holding `frames` frames.
void MakeWavHeader(uint8_t* header, uint32_t frames) {
    uint32_t dataBytes = frames * 4;
    std::memcpy(header, "RIFF", 4);
    PutLittle(header + 4, 36 + dataBytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLittle(header + 16, 16, 4);
    PutLittle(header + 20, 1, 2);  // PCM
    PutLittle(header + 22, 2, 2);  // channels
    PutLittle(header + 24, MixRate, 4);
    PutLittle(header + 28, MixRate * 4, 4);
    PutLittle(header + 32, 4, 2);   // bytes per frame
    PutLittle(header + 34, 16, 2);  // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLittle(header + 40, dataBytes, 4);
}

// Starts `arguments` (a null-ended list, found on PATH); with `input`, its
// standard input reads from the pipe whose write end lands there.
bool Spawn(const char* const* arguments, pid_t* process, int* input) {
    int ends[2] = {-1, -1};
    if (input && pipe(ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
    }
    int failed = posix_spawnp(process, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(ends[0]);
        if (failed) close(ends[1]);
        else *input = ends[1];
    }
    return failed == 0;
}

bool Finished(pid_t process) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MakeDirectory(const char* path) {
    char partial[4096];
    size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) return false;
    for (size_t i = 1; i <= length; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        std::memcpy(partial, path, i);
        partial[i] = '\0';
        if (mkdir(partial, 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool WritePng(const char* path, const uint8_t* pixels, int pitch, const PALETTEENTRY* palette) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, ScreenWidth, ScreenHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = {palette[i].peRed, palette[i].peGreen, palette[i].peBlue};
        png_set_PLTE(png, info, colours, 256);
        png_write_info(png, info);
        for (int y = 0; y < ScreenHeight; ++y) png_write_row(png, pixels + y * pitch);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

bool OpenWav(const char* path) {
    uint8_t header[44];
    MakeWavHeader(header, 0);
    WavFile = std::fopen(path, "wb");
    WavFrames = 0;
    return WavFile && std::fwrite(header, sizeof header, 1, WavFile) == 1;
}

bool AppendWav(const int16_t* frames, size_t count) {
    // The header's 32-bit sizes hold at most about 6.7 hours.
    if (count > (0xFFFFFFFFu - 36) / 4 - WavFrames) return false;
    uint8_t bytes[4096];
    for (size_t done = 0; done < count * 2;) {
        size_t samples = count * 2 - done < sizeof bytes / 2 ? count * 2 - done : sizeof bytes / 2;
        for (size_t i = 0; i < samples; ++i) PutLittle(bytes + 2 * i, static_cast<uint16_t>(frames[done + i]), 2);
        if (std::fwrite(bytes, 2, samples, WavFile) != samples) return false;
        done += samples;
    }
    WavFrames += static_cast<uint32_t>(count);
    return true;
}

bool CloseWav() {
    if (!WavFile) return true;
    uint8_t header[44];
    MakeWavHeader(header, WavFrames);
    bool good = std::fseek(WavFile, 0, SEEK_SET) == 0 && std::fwrite(header, sizeof header, 1, WavFile) == 1;
    good = std::fclose(WavFile) == 0 && good;
    WavFile = nullptr;
    return good;
}

bool FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    char candidate[4096];
    while (path && *path) {
        const char* end = std::strchr(path, ':');
        size_t length = end ? size_t(end - path) : std::strlen(path);
        std::snprintf(candidate, sizeof candidate, "%.*s/%s", int(length), length ? path : ".", program);
        struct stat info;
        if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0) return true;
        path = end ? end + 1 : nullptr;
    }
    return false;
}

// ffmpeg encodes the frames alone into `tempVideo`; FinishVideo adds the music.
bool StartVideo(const char* tempVideo, int32_t fps, int32_t scale) {
    char size[32], rate[16];
    std::snprintf(size, sizeof size, "%dx%d", ScreenWidth * scale, ScreenHeight * scale);
    std::snprintf(rate, sizeof rate, "%d", fps);
    const char* arguments[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0", "-an", "-pix_fmt",
                               "yuv420p", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
                               tempVideo, nullptr};
    int input = -1;
    if (!Spawn(arguments, &VideoProcess, &input)) return false;
    VideoPipe = fdopen(input, "wb");
    if (!VideoPipe) return false;
    std::setvbuf(VideoPipe, VideoBuffer, _IOFBF, sizeof VideoBuffer);
    VideoScale = scale;
    return true;
}

// One frame, each pixel a scale x scale block; no pixels means black.
bool AppendVideoFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* palette) {
    const size_t rowBytes = size_t(ScreenWidth) * VideoScale * 3;
    for (int y = 0; y < ScreenHeight; ++y) {
        uint8_t* out = VideoRow;
        for (int x = 0; x < ScreenWidth; ++x) {
            const PALETTEENTRY black = {0, 0, 0, 0};
            const PALETTEENTRY& c = pixels ? palette[pixels[y * pitch + x]] : black;
            for (int k = 0; k < VideoScale; ++k, out += 3) out[0] = c.peRed, out[1] = c.peGreen, out[2] = c.peBlue;
        }
        for (int k = 0; k < VideoScale; ++k)
            if (std::fwrite(VideoRow, 1, rowBytes, VideoPipe) != rowBytes) return false;
    }
    return true;
}

// Ends the frames, then muxes them with the WAV; the picture starts
// `offset` seconds late where 0.3 s is no whole number of frames.
bool FinishVideo(const char* tempVideo, const char* wav, const char* output, int32_t fps) {
    bool good = VideoPipe && std::fclose(VideoPipe) == 0;
    VideoPipe = nullptr;
    good = VideoProcess > 0 && Finished(VideoProcess) && good;
    VideoProcess = -1;
    if (!good) return false;
    int32_t blackFrames = PreRollTenths * fps / 10;
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.6f", double(PreRollTenths * fps - 10 * blackFrames) / (10.0 * fps));
    const char* arguments[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-itsoffset",
                               offset, "-i", tempVideo, "-i", wav, "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                               "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1", output,
                               nullptr};
    pid_t process;
    return Spawn(arguments, &process, nullptr) && Finished(process);
}
