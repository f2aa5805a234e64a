// What velmora-capture writes: indexed PNG files, a WAV file through
// libsndfile, and a video made by ffmpeg from raw RGB frames on its standard
// input. Each file is written under a hidden temporary name in its own
// folder and renamed into place once complete; a character device named as
// an output (/dev/null, a terminal) is written directly instead, since a
// rename would put a file in its place.
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/capture/capture.h"

namespace {

constexpr int32_t ScreenWidth = 640;
constexpr int32_t ScreenHeight = 480;

SNDFILE* WavFile = nullptr;
int WavDescriptor = -1;  // closed here, so that a failed close is seen

FILE* VideoPipe = nullptr;
pid_t VideoProcess = -1;
int32_t VideoScale = 1;
char VideoBuffer[1 << 20];
uint8_t VideoRow[ScreenWidth * MaxScale * 3];

// ffmpeg reads a name with a ':' as a protocol and one that begins with '-'
// as an option; behind "file:" every name is a plain file.
std::string FileUrl(const std::string& path) { return "file:" + path; }

}  // namespace

bool WritePng(const char* path, const uint8_t* pixels, int pitch, const PALETTEENTRY* palette) {
    std::string temp;
    bool device = NonFileAt(path) == CharacterDevice;
    int descriptor = device ? OpenDevice(path) : MakeTempBeside(path, ".png", &temp);
    FILE* file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (!file) {
        if (descriptor >= 0) close(descriptor), RemoveTemp(temp);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;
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
    written = std::fflush(file) == 0 && written;
    int error = errno;
    if (std::fclose(file) != 0 && written) written = false, error = errno;
    if (written) return device || PlaceFile(temp, path);
    RemoveTemp(temp);
    errno = error;
    return false;
}

// 16-bit stereo PCM of at most `frames` stereo frames: a plain WAV (format 1,
// which every reader knows) when its 32-bit sizes can hold that much, else
// RF64, which falls back to a WAV if the run ends before it outgrows one
// (libsndfile then writes the extensible format, which players read but
// simple readers refuse).
bool OpenWav(int descriptor, int64_t frames) {
    constexpr int64_t HeaderRoom = 1024;  // the RIFF header and its chunks, with room to spare
    bool plain = frames * 4 <= int64_t(UINT32_MAX) - HeaderRoom;
    SF_INFO format = {};
    format.samplerate = MixRate;
    format.channels = 2;
    format.format = (plain ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
    errno = 0;
    WavFile = sf_open_fd(descriptor, SFM_WRITE, &format, SF_FALSE);
    if (!WavFile) {
        int error = errno;
        close(descriptor);
        errno = error;
        return false;
    }
    WavDescriptor = descriptor;
    if (!plain) sf_command(WavFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool AppendWav(const int16_t* frames, size_t count) {
    return sf_writef_short(WavFile, frames, sf_count_t(count)) == sf_count_t(count);
}

bool CloseWav() {
    if (!WavFile) return true;
    bool good = sf_error(WavFile) == SF_ERR_NO_ERROR;
    good = sf_close(WavFile) == 0 && good;
    int error = errno;
    if (close(WavDescriptor) != 0 && good) good = false, error = errno;
    errno = error;
    WavFile = nullptr;
    return good;
}

// ffmpeg encodes the frames alone into `framesFile`; MuxVideo adds the music.
bool StartVideo(const std::string& framesFile, int32_t fps, int32_t scale) {
    char size[32], rate[16];
    std::snprintf(size, sizeof size, "%dx%d", ScreenWidth * scale, ScreenHeight * scale);
    std::snprintf(rate, sizeof rate, "%d", fps);
    std::string output = FileUrl(framesFile);
    const char* arguments[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0", "-an", "-pix_fmt",
                               "yuv420p", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
                               output.c_str(), nullptr};
    int input = -1;
    if (!Spawn(arguments, &VideoProcess, &input)) return false;
    VideoPipe = fdopen(input, "wb");
    if (!VideoPipe) {
        close(input);
        return false;
    }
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

// Closes ffmpeg's input, so that it finishes the frames file, and waits for it.
bool EndVideoFrames() {
    if (VideoProcess <= 0) return false;
    bool good = VideoPipe && std::fclose(VideoPipe) == 0;
    VideoPipe = nullptr;
    good = Finished(VideoProcess) && good;
    VideoProcess = -1;
    return good;
}

// Muxes the frames with the WAV into `output`; the picture starts `offset`
// seconds late where 0.3 s is no whole number of frames.
bool MuxVideo(const std::string& framesFile, const std::string& wav, const std::string& output, int32_t fps) {
    int32_t blackFrames = PreRollTenths * fps / 10;
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.6f", double(PreRollTenths * fps - 10 * blackFrames) / (10.0 * fps));
    std::string frames = FileUrl(framesFile), music = FileUrl(wav), video = FileUrl(output);
    const char* arguments[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-itsoffset",
                               offset, "-i", frames.c_str(), "-i", music.c_str(), "-map", "0:v", "-map", "1:a",
                               "-c:v", "copy", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata",
                               "-1", video.c_str(), nullptr};
    pid_t process;
    return Spawn(arguments, &process, nullptr) && Finished(process);
}
