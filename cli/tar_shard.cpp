/*
 * Writes, lists and extracts the tar files of --tar, each paired with a JSON Lines index named by
 * TarIndexPathFor. TarShardWriter appends members under a mutex into a DurableOutput, adding a pax
 * header when a name or size does not fit ustar, and records each member's offset, size and
 * SHA-256. On Commit it pads the archive to whole records and commits the index before the tar.
 * ListTar uses the index when it exists and fits the file, else it walks the headers with
 * TarReader. ExtractTar always walks the stream and compares each member with the index's digest
 * where there is one.
 */
#include "cli/tar_shard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "cli/json_text.h"
#include "cli/manifest.h"
#include "cli/sha256.h"
#include "cli/spool.h"
#include "decode/duration_text.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

constexpr std::size_t kBlock = 512;
// GNU tar writes whole records of 20 blocks; readers that insist on them find them.
constexpr std::size_t kRecord = 20 * kBlock;
constexpr std::uint64_t kMaxUstarSize = 077777777777ull;  // 11 octal digits

// Rounds up to a whole block: 0 stays 0, 1 and 512 become 512, and 513 becomes 1024.
std::uint64_t Padded(std::uint64_t size) {
    return (size + kBlock - 1) / kBlock * kBlock;
}

void PutOctal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
    // width - 1 digits and a NUL, as POSIX asks.
    field[width - 1] = 0;
    // Fills from the right, three bits per digit; digits beyond width-1 are dropped. For example,
    // width 8 and 0644 give "0000644" followed by a NUL.
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

// A pax record "LEN key=value\n", LEN counting itself.
std::string PaxRecord(std::string_view key, std::string_view value) {
    // LEN counts its own digits, so it is found by search. Key "path" with a 120-byte value gives
    // body 127; 128 needs 3+127 = 130, so LEN grows to 130, which holds.
    const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        ++length;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::vector<std::uint8_t> UstarBlock(std::string_view name, std::string_view prefix, std::uint64_t size, unsigned mode,
                                     std::int64_t mtime, char type) {
    // The fields sit at their ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime
    // 136, checksum 148, type 156, magic 257, version 263, prefix 345. A 100-byte name fills its
    // field with no NUL, and a negative mtime is written as 0.
    std::vector<std::uint8_t> block(kBlock, 0);
    if (!name.empty())
        std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    PutOctal(block.data() + 100, 8, mode & 07777);
    PutOctal(block.data() + 108, 8, 0);  // uid
    PutOctal(block.data() + 116, 8, 0);  // gid
    PutOctal(block.data() + 124, 12, std::min(size, kMaxUstarSize));
    PutOctal(block.data() + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)));
    block[156] = static_cast<std::uint8_t>(type);
    std::memcpy(block.data() + 257, "ustar", 6);
    std::memcpy(block.data() + 263, "00", 2);
    if (!prefix.empty())
        std::memcpy(block.data() + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // The checksum is the sum of all bytes, with its own eight bytes counted as spaces. It is
    // stored as six octal digits, the NUL from snprintf, then a space.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const std::uint8_t byte : block)
        sum += byte;
    std::snprintf(reinterpret_cast<char*>(block.data() + 148), 7, "%06o", sum);
    block[155] = ' ';
    return block;
}

// Splits a name into ustar's prefix and name fields; false when it does not fit.
bool SplitUstarName(std::string_view name, std::string_view* prefix, std::string_view* rest) {
    // The prefix holds 155 bytes and the name field 100. So the search starts at the last '/' that
    // could end a prefix and walks left until the remainder fits. A 150-byte name whose only '/'
    // is at byte 40 fails, since its 109-byte tail is too long.
    if (name.size() <= 100) {
        *prefix = {};
        *rest = name;
        return true;
    }
    // The prefix ends at a '/', which is not stored.
    for (std::size_t slash = std::min<std::size_t>(name.size() - 1, 155);; --slash) {
        if (name[slash] == '/' && name.size() - slash - 1 <= 100 && slash > 0) {
            *prefix = name.substr(0, slash);
            *rest = name.substr(slash + 1);
            return true;
        }
        if (slash == 0)
            return false;
    }
}

// A write of 0 is reported as ENOSPC, since errno is then not set by the write.
bool WriteAllTo(int fd, const std::uint8_t* data, std::size_t count, int* err) {
    while (count > 0) {
        const std::ptrdiff_t n = WriteDescriptor(fd, data, count);
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes; 0 at a clean end before any, -1 with errno on failure or a cut.
int ReadExactly(int fd, std::uint8_t* data, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::ptrdiff_t n = ReadDescriptor(fd, data + got, count - got);
        if (n < 0)
            return -1;
        if (n == 0) {
            if (got == 0)
                return 0;
            // An end after some bytes means a header or member was cut. It is reported as EIO so
            // that callers have an errno to show.
            errno = EIO;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    return 1;
}

std::optional<std::uint64_t> ParseOctal(const std::uint8_t* field, std::size_t width) {
    // GNU's base-256 form for large numbers.
    if (field[0] & 0x80) {
        // Base-256: the low six bits of the first byte and then each following byte form a
        // big-endian number. It is refused once one more byte would pass 64 bits.
        std::uint64_t value = field[0] & 0x3f;
        for (std::size_t i = 1; i < width; ++i) {
            if (value >> 56)
                return std::nullopt;
            value = (value << 8) | field[i];
        }
        return value;
    }
    // Octal: leading spaces are skipped, and digits are read up to the first non-octal byte (NUL
    // or space). An empty field reads as 0.
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        // A value with any of its top four bits set would pass 64 bits after one more digit.
        if (value >> 60)
            return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return value;
}

// Returns the text up to the first NUL, or the whole field when it is full, as a 100-byte name may
// be.
std::string FieldText(const std::uint8_t* field, std::size_t width) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, width));
    return std::string(reinterpret_cast<const char*>(field),
                       end != nullptr ? static_cast<std::size_t>(end - field) : width);
}

// A member's name is safe to write below a folder: relative, no "..", no empty name.
bool IsSafeMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    // Checks each '/'-separated part, refusing any that is exactly "..". Empty parts, as in
    // "a//b", and "." parts pass.
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// Walks the members of a tar read from `fd` in order; `each(member, fd)` is called with the
// stream at the member's data and must consume exactly `size` bytes (or skip them) and return
// false to stop. Regular files only; other entries are passed over.
struct RawMember {
    std::string name;
    // The member data's offset, counted from where the reader began reading the descriptor.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    unsigned mode = 0644;
    std::int64_t mtime = 0;
};

// Reads the tar strictly forward, so a pipe serves as well as a file. pending_ holds what is left
// of the current member's data and padding. Next steps over it first, so a caller may read a
// member with ReadData or leave it.
class TarReader {
public:
    TarReader(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {
        // A descriptor that cannot report its position, such as a pipe, is not seekable. SkipRest
        // then reads over unwanted data instead of seeking.
        seekable_ = SeekDescriptor(fd_, 0, SEEK_CUR) >= 0;
    }

    // The next regular member (its data follows in the stream), none at the end; *error on a
    // damaged tar.
    std::optional<RawMember> Next(FileError* error) {
        // What a pax or GNU long-name header says applies only to the next real header; it is
        // cleared after that header is used.
        std::string longName;
        std::uint64_t longSize = 0;
        bool longSizeGiven = false;
        for (;;) {
            if (!SkipRest(error))
                return std::nullopt;
            std::uint8_t block[kBlock];
            const int got = ReadExactly(fd_, block, kBlock);
            if (got < 0) {
                FailWith(error, shown_, errno, "cut short or unreadable");
                return std::nullopt;
            }
            // A zero block, or an end of input at a block boundary, ends the walk. The second zero
            // block and the record padding are left unread.
            if (got == 0 || std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; }))
                return std::nullopt;  // the end
            offset_ += kBlock;
            unsigned sum = 0;
            for (std::size_t i = 0; i < kBlock; ++i)
                sum += i >= 148 && i < 156 ? ' ' : block[i];
            const auto stored = ParseOctal(block + 148, 8);
            if (!stored || *stored != sum) {
                Fail(error, shown_,
                     "not a tar file (a header's checksum is wrong at byte " + std::to_string(offset_ - kBlock) + ")");
                return std::nullopt;
            }
            const auto size = ParseOctal(block + 124, 12);
            if (!size) {
                Fail(error, shown_, "a header's size cannot be read");
                return std::nullopt;
            }
            const char type = static_cast<char>(block[156]);
            if (type == 'x' || type == 'L') {
                // A pax header or a GNU long name: its data says more about the next member.
                if (*size > (1u << 20)) {
                    Fail(error, shown_, "an extended header is too large");
                    return std::nullopt;
                }
                // The data is read together with its padding so the stream stays on a block
                // boundary, then cut back to its stated size.
                std::string data(static_cast<std::size_t>(Padded(*size)), '\0');
                if (ReadExactly(fd_, reinterpret_cast<std::uint8_t*>(data.data()), data.size()) != 1) {
                    FailWith(error, shown_, errno == 0 ? EIO : errno, "cut short");
                    return std::nullopt;
                }
                offset_ += data.size();
                data.resize(static_cast<std::size_t>(*size));
                if (type == 'L') {
                    // A GNU long name ends at its first NUL.
                    longName = data.substr(0, data.find('\0'));
                } else {
                    std::string_view records = data;
                    // Each record is "LEN key=value\n". Parsing stops at a record with no space,
                    // or whose LEN does not reach past its space or runs beyond the data. "12
                    // path=abc\n" yields record "path=abc".
                    while (!records.empty()) {
                        const auto space = records.find(' ');
                        std::size_t length = 0;
                        for (std::size_t i = 0; i < space && i < records.size(); ++i)
                            length = length * 10 + static_cast<std::size_t>(records[i] - '0');
                        if (space == std::string_view::npos || length <= space || length > records.size())
                            break;
                        const std::string_view record = records.substr(space + 1, length - space - 2);
                        const auto equals = record.find('=');
                        if (equals != std::string_view::npos) {
                            const std::string_view key = record.substr(0, equals);
                            const std::string_view value = record.substr(equals + 1);
                            if (key == "path")
                                longName = std::string(value);
                            else if (key == "size") {
                                // A pax size replaces the header's own size field, which the
                                // writer clamps to 11 octal digits.
                                longSize = std::strtoull(std::string(value).c_str(), nullptr, 10);
                                longSizeGiven = true;
                            }
                        }
                        records.remove_prefix(length);
                    }
                }
                continue;
            }
            RawMember member;
            member.size = longSizeGiven ? longSize : *size;
            // offset_ already counts this header, so the member's data starts here.
            member.offset = offset_;
            // Only the permission bits are kept, and a mode field that cannot be read becomes
            // 0644.
            member.mode = static_cast<unsigned>(ParseOctal(block + 100, 8).value_or(0644) & 0777);
            member.mtime = static_cast<std::int64_t>(ParseOctal(block + 136, 12).value_or(0));
            if (!longName.empty()) {
                member.name = longName;
            } else {
                const std::string prefix = FieldText(block + 345, 155);
                const std::string name = FieldText(block, 100);
                // Joins the ustar prefix and name with the '/' that SplitUstarName left out.
                member.name = prefix.empty() ? name : prefix + "/" + name;
            }
            longName.clear();
            longSizeGiven = false;
            // Set for every entry, skipped or returned, so the next call steps over its data and
            // padding. A size of 700 leaves 1024 pending.
            pending_ = Padded(member.size);
            // Type '0' and the older NUL type are regular files.
            if (type != '0' && type != '\0')
                continue;  // a folder, a link: passed over (SkipRest() steps over its data)
            return member;
        }
    }

    // Reads the current member's data to `to` (may be -1: discarded), adding it to `digest`.
    bool ReadData(std::uint64_t size, int to, Sha256* digest, const std::string& toName, FileError* error) {
        // Reads exactly `size` bytes in 1 MiB pieces. The padding stays in pending_ for the next
        // SkipRest.
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t left = size;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (ReadExactly(fd_, buffer.data(), want) != 1)
                return FailWith(error, shown_, errno == 0 ? EIO : errno, "cut short or unreadable");
            if (digest != nullptr)
                digest->Update({buffer.data(), want});
            int err = 0;
            if (to >= 0 && !WriteAllTo(to, buffer.data(), want, &err))
                return FailWith(error, toName, err);
            left -= want;
        }
        offset_ += size;
        pending_ -= size;
        return true;
    }

private:
    // Steps over what is left of the current member (its data not read, and its padding).
    bool SkipRest(FileError* error) {
        if (pending_ == 0)
            return true;
        // One seek jumps over the data. If the seek fails, the loop below reads it instead, as for
        // a pipe.
        if (seekable_ && SeekDescriptor(fd_, static_cast<std::int64_t>(pending_), SEEK_CUR) >= 0) {
            offset_ += pending_;
            pending_ = 0;
            return true;
        }
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (pending_ > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(pending_, buffer.size()));
            if (ReadExactly(fd_, buffer.data(), want) != 1)
                return FailWith(error, shown_, errno == 0 ? EIO : errno, "cut short or unreadable");
            pending_ -= want;
            offset_ += want;
        }
        return true;
    }

    int fd_;
    std::string shown_;
    bool seekable_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t pending_ = 0;
};

// Closes its descriptor when destroyed, unless it is marked not owned, as OpenTar marks standard
// input.
struct Descriptor {
    int fd = -1;
    bool owned = true;
    ~Descriptor() {
        if (fd >= 0 && owned)
            CloseDescriptor(fd);
    }
};

bool OpenTar(const std::string& path, Descriptor* d, FileError* error) {
    if (path == "-") {
        d->fd = kStandardInput;
        d->owned = false;
        return true;
    }
    int err = 0;
    d->fd = OpenDescriptor(path, OpenFor::Reading, &err);
    return d->fd >= 0 || FailWith(error, path, err);
}

// Has three outcomes. It returns none when no index file exists beside the tar. It returns an
// empty list with *error set when the index cannot be read or a line is not an entry. Otherwise it
// returns one TarMember per line, in file order. Callers tell an unreadable index from an empty
// one by checking error.
std::optional<std::vector<TarMember>> ReadIndex(const std::string& tarPath, FileError* error) {
    const std::string indexPath = TarIndexPathFor(tarPath);
    if (!PathExists(indexPath))
        return std::nullopt;
    auto lines = ReadManifest(indexPath, false);
    if (!lines) {
        if (error != nullptr)
            *error = lines.error();
        return std::vector<TarMember>{};
    }
    std::vector<TarMember> members;
    for (const std::string& text : *lines) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        TarMember m;
        // A "...Hex" member gives the exact bytes the plain string may have lost. Digits are taken
        // in pairs, and a final lone digit is ignored.
        const auto str = [&](const char* key) {
            const auto hex = line.find(std::string(key) + "Hex");
            if (hex != line.end() && hex->is_string()) {
                std::string bytes;
                const std::string& digits = hex->get_ref<const std::string&>();
                for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
                return bytes;
            }
            const auto it = line.find(key);
            return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
            const auto it = line.find(key);
            if (it == line.end() || !it->is_number_unsigned())
                return std::nullopt;
            return it->get<std::uint64_t>();
        };
        // offset and size must be unsigned JSON numbers. samples may be absent, in which case it
        // reads as 0.
        if (line.is_discarded() || !line.is_object() || !number("offset") || !number("size")) {
            Fail(error, indexPath, "a line is not an index entry: " + text.substr(0, 80));
            return std::vector<TarMember>{};
        }
        m.name = str("name");
        m.offset = *number("offset");
        m.size = *number("size");
        m.samples = number("samples").value_or(0);
        m.sha256 = str("sha256");
        m.input = str("input");
        m.inputSha256 = str("inputSha256");
        members.push_back(std::move(m));
    }
    return members;
}

}  // namespace

std::string TarIndexPathFor(const std::string& tarPath) {
    // For example, "shard-3.tar" gets the index "shard-3.tar.index.jsonl".
    return tarPath + ".index.jsonl";
}

std::vector<std::uint8_t> TarHeaderBlocks(std::string_view name, std::uint64_t size, unsigned mode,
                                          std::int64_t mtime) {
    std::string_view prefix, rest;
    std::vector<std::uint8_t> blocks;
    const bool fits = SplitUstarName(name, &prefix, &rest);
    // A pax header is added only when the name cannot be split into ustar fields, or when the size
    // needs more than 11 octal digits (above 8 GiB minus one byte).
    if (!fits || size > kMaxUstarSize) {
        std::string records;
        if (!fits)
            records += PaxRecord("path", name);
        if (size > kMaxUstarSize)
            records += PaxRecord("size", std::to_string(size));
        // The pax header block carries type 'x' and the records' length. Its records are padded to
        // a whole block before the member's own header follows.
        blocks = UstarBlock("././@PaxHeader", {}, records.size(), 0644, mtime, 'x');
        blocks.insert(blocks.end(), records.begin(), records.end());
        blocks.resize(Padded(blocks.size()), 0);
        if (!fits) {
            // What a reader without pax support sees instead: the name's tail.
            rest = name.substr(name.size() > 100 ? name.size() - 100 : 0);
            prefix = {};
        }
    }
    // When a pax size is present, this header's size field holds the clamped value, since
    // UstarBlock clamps it.
    const std::vector<std::uint8_t> header = UstarBlock(rest, prefix, size, mode, mtime, '0');
    blocks.insert(blocks.end(), header.begin(), header.end());
    return blocks;
}

// Writes one JSON object per member. nameHex and inputHex appear only when JsonString reports that
// it replaced bytes. inputSha256 is null when no input digest was taken.
std::string TarIndexLine(const TarMember& m) {
    bool replaced = false;
    std::string line = "{\"name\": " + JsonString(m.name, &replaced);
    if (replaced)
        line += ", \"nameHex\": \"" + HexBytes(m.name) + "\"";
    line += ", \"offset\": " + std::to_string(m.offset) + ", \"size\": " + std::to_string(m.size) +
            ", \"samples\": " + std::to_string(m.samples) + ", \"seconds\": " + SecondsText(m.samples) +
            ", \"sha256\": \"" + m.sha256 + "\"";
    replaced = false;
    line += ", \"input\": " + JsonString(m.input, &replaced);
    if (replaced)
        line += ", \"inputHex\": \"" + HexBytes(m.input) + "\"";
    line += ", \"inputSha256\": " + (m.inputSha256.empty() ? std::string("null") : "\"" + m.inputSha256 + "\"");
    return line + "}\n";
}

// A writer destroyed without a successful Commit abandons its tar output.
TarShardWriter::~TarShardWriter() {
    Abandon();
}

bool TarShardWriter::Begin(const std::string& path, unsigned mode, TemporaryRegistry* tarRegistry,
                           TemporaryRegistry* indexRegistry, FileError* error) {
    path_ = path;
    mode_ = mode;
    indexRegistry_ = indexRegistry;
    tar_.SetReplace(false);
    if (!tar_.Begin(path, mode, tarRegistry, error))
        return false;
    begun_ = true;
    return true;
}

// Called only with mutex_ held. A failed write marks the writer broken, so every later Append and
// the Commit fail with the same error; offset_ grows only on success.
bool TarShardWriter::WriteLocked(const std::uint8_t* data, std::size_t count, FileError* error) {
    int err = 0;
    if (!WriteAllTo(tar_.Descriptor(), data, count, &err)) {
        broken_ = ErrnoError(path_, err);
        if (error != nullptr)
            *error = broken_;
        return false;
    }
    offset_ += count;
    return true;
}

bool TarShardWriter::Append(int fd, std::uint64_t size, unsigned mode, std::int64_t mtime, TarMember* member,
                            FileError* error) {
    // Appends from several threads are serialised, since a member's header, data and padding must
    // lie together in the file.
    const std::lock_guard lock(mutex_);
    if (!broken_.reason.empty()) {
        if (error != nullptr)
            *error = broken_;
        return false;
    }
    const std::vector<std::uint8_t> header = TarHeaderBlocks(member->name, size, mode, mtime);
    const std::uint64_t start = offset_;
    if (!WriteLocked(header.data(), header.size(), error))
        return false;
    // member->offset points at the data after all header blocks, which matches the offset
    // TarReader reports for a member.
    member->offset = offset_;
    Sha256 digest;
    FileError copyError;
    // The source is read from offset 0 for `size` bytes and hashed on the way. Any failure breaks
    // the writer. A read failure is stored under the tar's path, while this caller gets the
    // original error naming the member.
    if (!CopyToDescriptor(fd, size, tar_.Descriptor(), &digest, member->name, path_, &copyError)) {
        // Nothing after a member that is not whole can be trusted.
        broken_ = copyError.path == path_ ? copyError : FileError{path_, "a member could not be copied in", 0};
        if (error != nullptr)
            *error = copyError;
        (void)start;
        return false;
    }
    offset_ += size;
    // A 1000-byte member gets 24 zero bytes, so it ends on a block boundary.
    const std::uint64_t padding = Padded(size) - size;
    if (padding > 0) {
        const std::vector<std::uint8_t> zeros(padding, 0);
        if (!WriteLocked(zeros.data(), zeros.size(), error))
            return false;
    }
    member->size = size;
    member->sha256 = digest.HexDigest();
    // Only whole members reach members_, and so the index.
    members_.push_back(*member);
    return true;
}

std::size_t TarShardWriter::MemberCount() const {
    const std::lock_guard lock(mutex_);
    return members_.size();
}

bool TarShardWriter::Commit(FileError* error) {
    const std::lock_guard lock(mutex_);
    if (!begun_)
        return Fail(error, path_, "not begun");
    if (!broken_.reason.empty()) {
        if (error != nullptr)
            *error = broken_;
        tar_.Abandon();
        return false;
    }
    // Two zero blocks end the archive; zeros fill its last record.
    const std::uint64_t end = (offset_ + 2 * kBlock + kRecord - 1) / kRecord * kRecord;
    // With offset_ at 11 264 (22 blocks), two zero blocks make 12 288. That is rounded up to 20
    // 480, so 9 216 zero bytes are written.
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(end - offset_), 0);
    if (!WriteLocked(zeros.data(), zeros.size(), error)) {
        tar_.Abandon();
        return false;
    }
    // The index text is built from members_, in the order the members were appended, and written
    // in one go.
    DurableOutput index;
    index.SetReplace(false);
    const std::string indexPath = TarIndexPathFor(path_);
    if (!index.Begin(indexPath, mode_, indexRegistry_, error)) {
        tar_.Abandon();
        return false;
    }
    std::string text;
    for (const TarMember& m : members_)
        text += TarIndexLine(m);
    int err = 0;
    if (!WriteAllTo(index.Descriptor(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &err)) {
        index.Abandon();
        tar_.Abandon();
        return FailWith(error, indexPath, err);
    }
    // The index first: a tar under its name is whole and has its index.
    if (!index.Commit(error)) {
        tar_.Abandon();
        return false;
    }
    if (!tar_.Commit(error)) {
        // The index was already committed, so it is removed when the tar cannot be committed.
        RemoveEntry(indexPath);
        return false;
    }
    // A second Commit after success fails with "not begun".
    begun_ = false;
    return true;
}

void TarShardWriter::Abandon() {
    tar_.Abandon();
    begun_ = false;
}

Expected<std::vector<TarMember>, FileError> ListTar(const std::string& path) {
    FileError error;
    if (path != "-") {
        int err = 0;
        const std::optional<PathStatus> st = StatusOf(path, true, &err);
        if (!st)
            return Unexpected{ErrnoError(path, err)};
        if (auto indexed = ReadIndex(path, &error)) {
            if (!error.reason.empty())
                return Unexpected{error};
            // An entry that ends past the file's size means the tar is shorter than its index. For
            // example, offset 1536 with size 1000 needs 2536 bytes. The listing then fails as
            // Changed rather than falling back to walking the headers.
            for (const TarMember& m : *indexed)
                if (m.offset + m.size > st->size)
                    return Unexpected{
                        FileError{path, "shorter than its index says (" + m.name + ")", 0, FileErrorKind::Changed}};
            return std::move(*indexed);
        }
    }
    // Standard input, or a tar without an index, is listed by walking its headers, and only name,
    // offset and size are known then.
    Descriptor d;
    if (!OpenTar(path, &d, &error))
        return Unexpected{error};
    TarReader reader(d.fd, path == "-" ? std::string("standard input") : path);
    std::vector<TarMember> members;
    while (auto raw = reader.Next(&error)) {
        TarMember m;
        m.name = raw->name;
        m.offset = raw->offset;
        m.size = raw->size;
        members.push_back(std::move(m));
    }
    if (!error.reason.empty())
        return Unexpected{error};
    return members;
}

bool ExtractTar(const std::string& path, const std::vector<std::string>& names, const std::string& folder,
                const std::string& outputFile, const TarProblem& told) {
    FileError error;
    // Digests are known only for a file with an index; members of standard input are never
    // checked.
    std::map<std::string, std::string> digests;  // name -> SHA-256 from the index
    if (path != "-") {
        if (auto indexed = ReadIndex(path, &error)) {
            if (!error.reason.empty()) {
                told(error.path, error.reason);
                return false;
            }
            for (const TarMember& m : *indexed)
                digests[m.name] = m.sha256;
        }
    }
    Descriptor d;
    if (!OpenTar(path, &d, &error)) {
        told(error.path, error.reason);
        return false;
    }
    const std::string shown = path == "-" ? std::string("standard input") : path;
    TarReader reader(d.fd, shown);
    // An empty `names` selects every member.
    std::set<std::string> wanted(names.begin(), names.end());
    std::set<std::string> found;
    bool ok = true;
    while (auto raw = reader.Next(&error)) {
        if (!wanted.empty() && wanted.count(raw->name) == 0)
            continue;
        // Recorded before the safety check, so a refused name is not also reported as missing.
        found.insert(raw->name);
        if (!IsSafeMemberName(raw->name)) {
            told(raw->name, "an absolute name or one with '..' would land outside " +
                                (folder.empty() ? std::string(".") : folder) + "; not extracted");
            ok = false;
            continue;
        }
        const bool toStandardOutput = outputFile == "-";
        // When outputFile is set, every selected member is written to that same target.
        const std::string target = !outputFile.empty() ? outputFile : JoinPath(folder, raw->name);
        const std::string shownTarget = toStandardOutput ? std::string("standard output") : target;
        DurableOutput out;
        int fd = kStandardOutput;
        FileError writeError;
        if (!toStandardOutput) {
            if (!MakeParentFolders(target, &writeError) || !out.Begin(target, raw->mode, nullptr, &writeError)) {
                told(raw->name, "cannot write " + writeError.path + ": " + writeError.reason);
                ok = false;
                continue;
            }
            fd = out.Descriptor();
        }
        Sha256 digest;
        // The data is read in full even when the digest may fail, so the stream stays in step for
        // the next header.
        if (!reader.ReadData(raw->size, fd, &digest, shownTarget, &writeError)) {
            // An error naming the tar itself is shown as a reading problem; any other error names
            // the target.
            told(raw->name, writeError.path == shown ? shown + ": " + writeError.reason
                                                     : "cannot write " + shownTarget + ": " + writeError.reason);
            return false;  // a stream that failed cannot be followed further
        }
        const auto expected = digests.find(raw->name);
        const std::string sha = digest.HexDigest();
        // Members missing from the index are not checked.
        if (expected != digests.end() && expected->second != sha) {
            out.Abandon();
            told(raw->name, "its bytes do not match the index's SHA-256 (" + sha + ", index " + expected->second +
                                "); not extracted");
            ok = false;
            continue;
        }
        if (!toStandardOutput && !out.Commit(&writeError)) {
            told(raw->name, "cannot write " + target + ": " + writeError.reason);
            ok = false;
        }
    }
    if (!error.reason.empty()) {
        told(error.path, error.reason);
        ok = false;
    }
    // Each requested name never seen is reported, and makes the result false.
    for (const std::string& name : wanted)
        if (found.count(name) == 0) {
            told(name, "not in " + shown);
            ok = false;
        }
    return ok;
}

}  // namespace recplay
