#include "updater/archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace vellumcord::updater {

namespace {

constexpr std::size_t blockSize = 512;
using Block = std::array<unsigned char, blockSize>;

struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

std::unexpected<Error> damaged(const std::string& why)
{
    return fail("the package does not unpack: " + why);
}

// A NUL-terminated (or full-width) text field of a header.
std::string field(const Block& block, std::size_t offset, std::size_t width)
{
    const auto* start = reinterpret_cast<const char*>(block.data() + offset);
    return std::string(start, strnlen(start, width));
}

std::optional<unsigned long long> octal(const Block& block, std::size_t offset, std::size_t width)
{
    unsigned long long value = 0;
    std::size_t i = 0;
    while (i < width && block[offset + i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && block[offset + i] >= '0' && block[offset + i] <= '7'; ++i) {
        if (value > (~0ULL >> 3))
            return std::nullopt;
        value = value * 8 + (block[offset + i] - '0');
        any = true;
    }
    for (; i < width; ++i) {
        if (block[offset + i] != ' ' && block[offset + i] != '\0')
            return std::nullopt;
    }
    if (!any)
        return std::nullopt;
    return value;
}

bool checksumMatches(const Block& block)
{
    auto stored = octal(block, 148, 8);
    if (!stored)
        return false;
    unsigned long long sum = 0;
    for (std::size_t i = 0; i < blockSize; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    return sum == *stored;
}

// The entry's path relative to the destination, or nothing when it would leave it.
std::optional<std::filesystem::path> safeRelativePath(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        auto part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            relative /= part;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return relative;
}

// Reads exactly one block; false at the end of the data or on a damaged stream.
enum class ReadOutcome { Full, End, Damaged };
ReadOutcome readBlock(gzFile file, Block& block)
{
    int got = gzread(file, block.data(), blockSize);
    if (got == static_cast<int>(blockSize))
        return ReadOutcome::Full;
    if (got == 0) {
        int code = Z_OK;
        gzerror(file, &code);
        return code == Z_OK ? ReadOutcome::End : ReadOutcome::Damaged;
    }
    return ReadOutcome::Damaged;
}

}

Status unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& destination, UnpackLimits limits)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(archive.c_str(), "rb"), &std::fclose);
    if (!file)
        return damaged("it cannot be opened");
    return unpackArchive(file.get(), destination, limits);
}

Status unpackArchive(std::FILE* archive, const std::filesystem::path& destination, UnpackLimits limits)
{
    // zlib reads through a descriptor of its own, which gzclose closes; both share the open file.
    if (std::fflush(archive) != 0)
        return damaged("it cannot be read");
    int descriptor = ::dup(::fileno(archive));
    if (descriptor < 0)
        return damaged("it cannot be read");
    if (::lseek(descriptor, 0, SEEK_SET) != 0) {
        ::close(descriptor);
        return damaged("it cannot be read");
    }
    GzFile file(gzdopen(descriptor, "rb"));
    if (!file) {
        ::close(descriptor);
        return damaged("it cannot be read");
    }
    gzbuffer(file.get(), 1 << 16);

    Block block {};
    bool sawEntry = false;
    std::uint64_t entries = 0;
    std::uint64_t unpackedBytes = 0;
    while (true) {
        auto outcome = readBlock(file.get(), block);
        if (outcome != ReadOutcome::Full)
            return damaged(outcome == ReadOutcome::End ? "it ends before its last entry" : "it is damaged");
        if (std::all_of(block.begin(), block.end(), [](unsigned char byte) { return byte == 0; })) {
            if (!sawEntry)
                return damaged("it is empty");
            return Done {};
        }
        if (!checksumMatches(block) || std::memcmp(block.data() + 257, "ustar", 5) != 0)
            return damaged("it is not a tar archive");
        sawEntry = true;
        if (++entries > limits.entries)
            return damaged("it holds more than " + std::to_string(limits.entries) + " entries");

        auto name = field(block, 0, 100);
        if (auto prefix = field(block, 345, 155); !prefix.empty())
            name = prefix + "/" + name;
        auto relative = safeRelativePath(name);
        if (!relative)
            return damaged("\"" + name + "\" lies outside the application folder");
        auto size = octal(block, 124, 12);
        auto mode = octal(block, 100, 8);
        if (!size || !mode)
            return damaged("the entry \"" + name + "\" has a damaged header");
        const auto permissions = static_cast<std::filesystem::perms>((*mode & 0755) | 0600);
        char type = static_cast<char>(block[156]);
        auto target = destination / *relative;
        std::error_code error;

        if (type == '5') {
            if (*size != 0)
                return damaged("the folder \"" + name + "\" has content");
            if (!relative->empty()) {
                std::filesystem::create_directories(target, error);
                if (error)
                    return damaged("\"" + name + "\": " + error.message());
                std::filesystem::permissions(target, permissions | std::filesystem::perms::owner_exec, error);
            }
            continue;
        }
        if (type != '0' && type != '\0')
            return damaged("\"" + name + "\" is not a regular file or folder");
        if (relative->empty())
            return damaged("a file has no name");
        if (*size > limits.bytes - unpackedBytes)
            return damaged("it unpacks to more than " + std::to_string(limits.bytes >> 20) + " MiB");
        unpackedBytes += *size;

        std::filesystem::create_directories(target.parent_path(), error);
        if (error || std::filesystem::exists(std::filesystem::symlink_status(target)))
            return damaged("\"" + name + "\" cannot be written");
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            return damaged("\"" + name + "\" cannot be written");
        auto remaining = *size;
        while (remaining > 0) {
            if (readBlock(file.get(), block) != ReadOutcome::Full)
                return damaged("it ends inside \"" + name + "\"");
            auto piece = std::min<unsigned long long>(remaining, blockSize);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
            remaining -= piece;
        }
        out.close();
        if (!out)
            return damaged("\"" + name + "\" cannot be written");
        std::filesystem::permissions(target, permissions, error);
        if (error)
            return damaged("\"" + name + "\": " + error.message());
    }
}

}
