#include "tagdb/archive.h"

#include <algorithm>

#include "platform/clock.h"

namespace quenlor {

namespace {

constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000;
constexpr uint16_t kWidePrefix = 0xFFFE;
constexpr size_t kMaxClassName = 64;

// The code page of 8-bit text: Windows-1252, whose 0x80-0x9F hold
// punctuation; the five unassigned bytes map to the C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromCp1252(uint8_t byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte);
}

// Gives the empty `value` `length` units to overwrite. A string grown from
// empty would take up to twice the room it needs, for every name of a file.
void SizeExactly(std::u16string &value, size_t length)
{
    if (length > value.capacity()) {
        value = std::u16string(length, u'\0');
    } else {
        value.resize(length);
    }
}

} // namespace

Archive::Archive(bool storing, std::span<const uint8_t> bytes)
    : storing_(storing), begin_(bytes.data()), pos_(bytes.data()),
      end_(bytes.data() + bytes.size())
{
    if (!storing) {
        making_.madeAt = platform::Clock::Current().SystemTime();
    }
}

Archive Archive::ForReading(std::span<const uint8_t> bytes)
{
    return Archive(false, bytes);
}

Archive Archive::ForWriting()
{
    return Archive(true, {});
}

uint32_t Archive::ReadLength(bool &wide)
{
    wide = false;
    uint8_t byteLength = Read<uint8_t>();
    if (byteLength < 0xFF) {
        return byteLength;
    }
    uint16_t wordLength = Read<uint16_t>();
    if (wordLength == kWidePrefix) {
        wide = true;
        byteLength = Read<uint8_t>();
        if (byteLength < 0xFF) {
            return byteLength;
        }
        wordLength = Read<uint16_t>();
    }
    if (wordLength < 0xFFFF) {
        return wordLength;
    }
    return Read<uint32_t>();
}

void Archive::WriteLength(size_t length)
{
    if (length < 0xFF) {
        Write<uint8_t>(static_cast<uint8_t>(length));
    } else if (length < 0xFFFE) {
        Write<uint8_t>(0xFF);
        Write<uint16_t>(static_cast<uint16_t>(length));
    } else {
        Write<uint8_t>(0xFF);
        Write<uint16_t>(0xFFFF);
        Write<uint32_t>(static_cast<uint32_t>(length));
    }
}

void Archive::AnyText(std::u16string &value)
{
    if (storing_) {
        if (value.size() > 0xFFFFFFFFu) {
            Stop(false);
            return;
        }
        Write<uint8_t>(0xFF);
        Write<uint16_t>(kWidePrefix);
        WriteLength(value.size());
        size_t at = out_.size();
        out_.resize(at + value.size() * 2);
        std::memcpy(out_.data() + at, value.data(), value.size() * 2);
        return;
    }
    value.clear();
    // The form every writer uses for short names: FF FE FF and a one-byte
    // length.
    if (!failed_ && remaining() >= 4 && pos_[0] == 0xFF && pos_[1] == 0xFE && pos_[2] == 0xFF &&
        pos_[3] < 0xFF) {
        size_t length = pos_[3];
        if (remaining() - 4 >= length * 2) {
            if (length > 0) {
                SizeExactly(value, length);
                std::memcpy(value.data(), pos_ + 4, length * 2);
            }
            pos_ += 4 + length * 2;
            return;
        }
    }
    bool wide;
    uint32_t length = ReadLength(wide);
    size_t bytes = wide ? size_t(length) * 2 : size_t(length);
    if (failed_ || remaining() < bytes) {
        Stop(remaining() < bytes);
        return;
    }
    SizeExactly(value, length);
    if (wide) {
        std::memcpy(value.data(), pos_, bytes);
    } else {
        std::transform(pos_, pos_ + length, value.begin(), FromCp1252);
    }
    pos_ += bytes;
}

void Archive::WriteCount(size_t count)
{
    if (count < 0xFFFF) {
        Write<uint16_t>(static_cast<uint16_t>(count));
    } else if (count <= 0xFFFFFFFFu) {
        Write<uint16_t>(0xFFFF);
        Write<uint32_t>(static_cast<uint32_t>(count));
    } else {
        Stop(false);
    }
}

uint32_t Archive::ReadCount()
{
    uint16_t count = Read<uint16_t>();
    return count == 0xFFFF ? Read<uint32_t>() : count;
}

const Archive::ClassEntry *Archive::ReadAnyClassTag(uint16_t *schema)
{
    uint16_t tag = Read<uint16_t>();
    if (failed_) {
        return nullptr;
    }
    if (tag == kNewClassTag) {
        uint16_t storedSchema = Read<uint16_t>();
        uint16_t length = Read<uint16_t>();
        if (failed_ || length >= kMaxClassName || remaining() < length) {
            Stop(length < kMaxClassName && remaining() < length);
            return nullptr;
        }
        const ClassRecord *record =
            FindClassRecord(std::string_view(reinterpret_cast<const char *>(pos_), length));
        pos_ += length;
        if (!record || nextIndex_ == kBigClassTag) {
            Stop(false);
            return nullptr;
        }
        classes_.push_back({nextIndex_++, record, storedSchema});
        recentClasses_.fill({});
        if (schema) {
            *schema = storedSchema;
        }
        return &classes_.back();
    }
    uint32_t index;
    if (tag == kBigObjectTag) {
        uint32_t big = Read<uint32_t>();
        if (failed_ || !(big & kBigClassTag)) {
            Stop(false); // an object where a class is required
            return nullptr;
        }
        index = big & ~kBigClassTag;
    } else if (tag & kClassTag) {
        index = tag & ~kClassTag;
    } else {
        Stop(false); // null or a back-reference
        return nullptr;
    }
    auto found = std::lower_bound(classes_.begin(), classes_.end(), index,
                                  [](const ClassEntry &e, uint32_t i) { return e.index < i; });
    if (found == classes_.end() || found->index != index) {
        Stop(false);
        return nullptr;
    }
    if (tag & kClassTag) {
        recentClasses_[tag % kRecentClasses] = {tag, &*found};
    }
    if (schema) {
        *schema = found->schema;
    }
    return &*found;
}

void Archive::WriteClassTag(const ClassRecord &record)
{
    for (const ClassEntry &entry : classes_) {
        if (entry.record == &record) {
            objectSchema_ = entry.schema;
            if (entry.index < kBigObjectTag) {
                Write<uint16_t>(static_cast<uint16_t>(kClassTag | entry.index));
            } else {
                Write<uint16_t>(kBigObjectTag);
                Write<uint32_t>(kBigClassTag | entry.index);
            }
            return;
        }
    }
    uint16_t schema = record.schema;
    for (const SchemaOverride &o : schemaOverrides_) {
        if (o.record == &record) {
            schema = o.schema;
        }
    }
    Write<uint16_t>(kNewClassTag);
    Write<uint16_t>(schema);
    Write<uint16_t>(static_cast<uint16_t>(record.name.size()));
    out_.insert(out_.end(), record.name.begin(), record.name.end());
    classes_.push_back({nextIndex_++, &record, schema});
    objectSchema_ = schema;
}

void Archive::WriteClass(const ClassRecord &record, uint16_t *schema)
{
    WriteClassTag(record);
    if (schema) {
        *schema = objectSchema_;
    }
}

std::unique_ptr<OObject> Archive::ReadObject(const ClassRecord &record)
{
    const ClassEntry *entry = ReadClassTag(nullptr);
    if (!entry || entry->record != &record) {
        Stop(false);
        return nullptr;
    }
    std::unique_ptr<OObject> object = record.CreateObject(&making_);
    if (!object || nextIndex_ == kBigClassTag) {
        Stop(false);
        return nullptr;
    }
    ++nextIndex_;
    objectSchema_ = entry->schema;
    object->Serialize(*this);
    if (failed_) {
        return nullptr;
    }
    return object;
}

void Archive::WriteObject(OObject &object)
{
    WriteClassTag(object.GetRuntimeClass());
    ++nextIndex_;
    object.Serialize(*this);
}

} // namespace quenlor
