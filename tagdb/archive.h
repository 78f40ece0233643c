// Archive: the reader and writer of the persistent object format that the
// configuration file uses (little-endian primitives, class records and
// object tags, COUNT and TEXT in their length forms).
//
// One Archive either reads a byte buffer (which must outlive it) or writes
// into its own buffer. Serialize operations call the same field functions in
// both directions. Reading never throws: the first malformed or truncated
// value marks the archive failed, every later read yields zeros, and the
// Serialize operations stop making objects (see ok()). Every length is
// checked against the bytes that remain before anything is allocated, and
// groups nest at most kMaxGroupDepth levels, so a hostile file costs time
// and memory bounded by its size. An Archive is used by one thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "tagdb/object.h"
#include "tagdb/object_arena.h"
#include "tagdb/object_list.h"

namespace quenlor {

class ODevice;

// Levels of groups below the root (a device is level 1). Real plants use a
// handful; the cap keeps recursion bounded for hostile files.
constexpr unsigned kMaxGroupDepth = 64;

class Archive {
public:
    // Reads `bytes`; the links between the objects read (a device's port)
    // are the reader's to resolve afterwards.
    static Archive ForReading(std::span<const uint8_t> bytes);
    static Archive ForWriting();

    bool IsStoring() const { return storing_; }
    bool IsLoading() const { return !storing_; }
    bool ok() const { return !failed_; }
    void Fail() { Stop(false); }
    // Where reading failed: the offset of the value that could not be read,
    // and whether it failed for want of bytes (the file ends inside it).
    size_t failedAt() const { return failedAt_; }
    bool ranOut() const { return ranOut_; }

    // The bytes written so far.
    const std::vector<uint8_t> &bytes() const { return out_; }
    std::vector<uint8_t> TakeBytes() { return std::move(out_); }
    // Bytes not yet read.
    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

    // Fields, in either direction.
    void Byte(uint8_t &value) { Fixed(value); }
    void Word(uint16_t &value) { Fixed(value); }
    void Dword(uint32_t &value) { Fixed(value); }
    void Dword(int32_t &value) { Fixed(value); }
    void Double(double &value) { Fixed(value); }
    // A run of fixed-size fields (BYTE, WORD, DWORD, DOUBLE) in file order,
    // exactly as the single-field calls one after the other would handle
    // them; a whole run that is present is read with one bounds check.
    template <class... T> void Fields(T &...values)
    {
        static_assert((std::is_arithmetic_v<T> && ...));
        constexpr size_t kBytes = (sizeof(T) + ...);
        if (!storing_ && !failed_ && remaining() >= kBytes) {
            const uint8_t *at = pos_;
            ((std::memcpy(&values, at, sizeof(T)), at += sizeof(T)), ...);
            pos_ = at;
            return;
        }
        (Fixed(values), ...);
    }
    // A 32-bit field stored as its low 16 bits and zero-extended on reading.
    void WordOf(uint32_t &value)
    {
        uint16_t low = static_cast<uint16_t>(value);
        Word(low);
        if (IsLoading()) {
            value = low;
        }
    }
    void Text(std::u16string &value)
    {
        // Writers store every unused text so: FF FE FF and a length of 0.
        constexpr uint32_t kEmptyWideText = 0x00FFFEFF;
        uint32_t head;
        if (!storing_ && !failed_ && remaining() >= 4 &&
            (std::memcpy(&head, pos_, 4), head == kEmptyWideText)) {
            value.clear();
            pos_ += 4;
            return;
        }
        AnyText(value);
    }

    // COUNT: a WORD, or 0xFFFF and a DWORD.
    void WriteCount(size_t count);
    uint32_t ReadCount();

    // A class record of an embedded part. Storing writes `record` (new or by
    // index); loading reads one that must name `record` or a class derived
    // from it. The stored schema number goes to `schema` when given.
    void SerializeClass(const ClassRecord &record, uint16_t *schema = nullptr)
    {
        if (storing_) {
            WriteClass(record, schema);
            return;
        }
        const ClassEntry *entry = ReadClassTag(schema);
        if (entry && entry->record != &record && !entry->record->IsDerivedFrom(record)) {
            Stop(false);
        }
    }

    // An object reference of a list element. Loading requires a class tag for
    // exactly `record`, makes the object (stamped with the time the read
    // began), numbers it and reads its fields; a
    // null element, a back-reference, another class or a failure inside the
    // object gives null (the archive has failed then). Storing writes the
    // object's class tag and fields.
    std::unique_ptr<OObject> ReadObject(const ClassRecord &record);
    void WriteObject(OObject &object);

    // The schema number of the class of the list element whose fields are
    // being read or written: the stored one when loading, the one written
    // (see WriteSchema) when storing. Read it before any embedded part.
    uint16_t objectSchema() const { return objectSchema_; }
    // Storing: new class records of `record` carry `schema` instead of the
    // class's own (an older schema that a file's objects all fit in). Set
    // before the first object of the class is written.
    void WriteSchema(const ClassRecord &record, uint16_t schema)
    {
        schemaOverrides_.push_back({&record, schema});
    }

    // Nesting of groups: the level of the groups being read or written (the
    // root's is 0). A group deeper than kMaxGroupDepth fails the archive.
    void EnterGroupLevel() { ++groupDepth_; }
    void LeaveGroupLevel() { --groupDepth_; }
    unsigned groupDepth() const { return groupDepth_; }

    // When reading: the device whose groups are being read (none above the
    // devices), which is every tag's `device` as ResolveTagDevices sets it.
    ODevice *readingDevice() const { return readingDevice_; }
    void SetReadingDevice(ODevice *device) { readingDevice_ = device; }

private:
    struct ClassEntry {
        uint32_t index;
        const ClassRecord *record;
        uint16_t schema;
    };

    Archive(bool storing, std::span<const uint8_t> bytes);

    template <class T> void Fixed(T &value)
    {
        if (storing_) {
            uint8_t raw[sizeof(T)];
            std::memcpy(raw, &value, sizeof(T));
            out_.insert(out_.end(), raw, raw + sizeof(T));
        } else if (failed_ || remaining() < sizeof(T)) {
            Stop(remaining() < sizeof(T));
            value = T{};
        } else {
            std::memcpy(&value, pos_, sizeof(T));
            pos_ += sizeof(T);
        }
    }
    void Stop(bool ranOut)
    {
        if (!failed_) {
            failed_ = true;
            failedAt_ = static_cast<size_t>(pos_ - begin_);
            ranOut_ = ranOut;
        }
    }
    template <class T> T Read()
    {
        T value{};
        Fixed(value);
        return value;
    }
    template <class T> void Write(T value) { Fixed(value); }

    void AnyText(std::u16string &value);
    void WriteClass(const ClassRecord &record, uint16_t *schema);
    uint32_t ReadLength(bool &wide);
    void WriteLength(size_t length);
    // Nearly every object of a file names a class recorded just before by
    // its short tag; that case takes no search.
    const ClassEntry *ReadClassTag(uint16_t *schema)
    {
        if (!failed_ && remaining() >= 2) {
            uint16_t tag;
            std::memcpy(&tag, pos_, 2);
            const RecentClass &recent = recentClasses_[tag % kRecentClasses];
            if (recent.tag == tag && recent.entry) {
                pos_ += 2;
                if (schema) {
                    *schema = recent.entry->schema;
                }
                return recent.entry;
            }
        }
        return ReadAnyClassTag(schema);
    }
    const ClassEntry *ReadAnyClassTag(uint16_t *schema);
    void WriteClassTag(const ClassRecord &record);

    bool storing_;
    bool failed_ = false;
    size_t failedAt_ = 0;
    bool ranOut_ = false;
    // When reading: the making time of every object read, and the arena of
    // the tags and analog records.
    ObjectArena arena_;
    MakeContext making_{{}, arena_};
    const uint8_t *begin_;
    const uint8_t *pos_;
    const uint8_t *end_;
    std::vector<uint8_t> out_;
    // Classes and objects share one numbering from 1, in order of appearance.
    uint32_t nextIndex_ = 1;
    std::vector<ClassEntry> classes_; // ascending index
    // Short class tags (0x8000 + index) read before, by tag modulo the size,
    // with their entries; no entry is none. Cleared when classes_ grows.
    struct RecentClass {
        uint16_t tag;
        const ClassEntry *entry;
    };
    static constexpr size_t kRecentClasses = 16;
    std::array<RecentClass, kRecentClasses> recentClasses_{};
    unsigned groupDepth_ = 0;
    ODevice *readingDevice_ = nullptr;
    uint16_t objectSchema_ = 0;
    struct SchemaOverride {
        const ClassRecord *record;
        uint16_t schema;
    };
    std::vector<SchemaOverride> schemaOverrides_;
};

static_assert(std::endian::native == std::endian::little,
              "the archive copies little-endian values as they are");

// Writes or reads an owned list: COUNT, then each element as an object
// reference of exactly `record`. Loading appends each complete element and
// passes it to `appended`; an element that fails is destroyed with
// everything it made, and the elements before it stay in the list. With
// `minElementBytes`, the fewest bytes an element takes in a file, loading
// first makes room for as many elements as the COUNT gives and the bytes
// left can hold.
template <class T, class Appended>
void SerializeList(Archive &ar, OwnedList<T> &list, const ClassRecord &record, Appended appended,
                   size_t minElementBytes = 0)
{
    if (ar.IsStoring()) {
        ar.WriteCount(list.size());
        for (auto &element : list) {
            if (&element->GetRuntimeClass() != &record) {
                ar.Fail();
                return;
            }
            ar.WriteObject(*element);
        }
        return;
    }
    uint32_t count = ar.ReadCount();
    if (minElementBytes > 0 && ar.ok()) {
        list.reserve(list.size() + std::min<size_t>(count, ar.remaining() / minElementBytes));
    }
    for (uint32_t i = 0; i < count && ar.ok(); ++i) {
        std::unique_ptr<OObject> object = ar.ReadObject(record);
        if (!object) {
            return;
        }
        T *element = static_cast<T *>(object.release());
        list.push_back(std::unique_ptr<T>(element));
        appended(*element);
    }
}

template <class T> void SerializeList(Archive &ar, OwnedList<T> &list, const ClassRecord &record)
{
    SerializeList(ar, list, record, [](T &) {});
}

} // namespace quenlor
