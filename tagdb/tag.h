// OTag and OModbusTag: one tag of the tag database, bound to a run of coils
// or registers of a Modbus device, with its run-time value.
//
// A group owns its tags; a tag owns its `analogData`. The configuration
// fields are constant while clients are connected. `value`, `quality`,
// `timestamp` and `rampCounter` are guarded by the process-wide tagLock
// (tagdb/tag_lock.h), which the Modbus master and the OPC groups hold while
// they read or change them. `device` is set once after loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/com_types.h"
#include "tagdb/analog_data.h"
#include "tagdb/object.h"
#include "tagdb/object_arena.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class ODevice;

// Register types, as `OModbusTag::registerType` holds them.
enum RegisterType : uint32_t {
    kCoilInput = 0,  // discrete input, read only
    kCoilOutput = 1, // coil
    kRegInput = 2,   // input register, read only
    kRegOutput = 3,  // holding register
};

// Simulated signals, as `OModbusTag::simKind` holds them.
enum SimKind : uint16_t { kSimSine = 0, kSimRamp = 1, kSimRandom = 2 };

class OTag : public OObject {
public:
    static const ClassRecord Class;
    static constexpr uint16_t kQualityNeverRead = 0x40;   // OPC uncertain
    static constexpr uint16_t kQualityConfigError = 0x04; // OPC bad, configuration error

    OTag();
    explicit OTag(FILETIME madeAt);
    // The loader's tags: the tag and its analog record share `arena`.
    OTag(FILETIME madeAt, ObjectArena &arena);
    ~OTag() override;
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // A file's tags come from the loader's arena (tagdb/object_arena.h).
    static void *operator new(size_t size) { return ObjectArena::AllocateAlone(size); }
    static void *operator new(size_t size, ObjectArena &arena) { return arena.Allocate(size); }
    static void operator delete(void *object, size_t size) noexcept
    {
        ObjectArena::Free(object, size);
    }
    static void operator delete(void *object, ObjectArena &) noexcept
    {
        ObjectArena::Free(object, 0);
    }

    // Stores a new value, scaled in `direction` for an analog tag (Modbus
    // master).
    bool SetValue(const VARIANT &v, ScaleDirection direction) REQUIRES(tagLock);

    // Sets `value` to the empty value of `dataType` (0, false or ""), as
    // the standard change from VT_EMPTY gives it; false if none exists. For
    // a tag being loaded, which no other thread can reach yet: the loader
    // holds docLock, which is never held with tagLock, so this takes no lock
    // and the analysis cannot see why none is needed.
    bool MakeEmptyValue() NO_THREAD_SAFETY_ANALYSIS;

    // "Custom" for an analog tag, otherwise empty.
    std::u16string_view GetScalingName() const;

    // In the order of the class; `value`, `timestamp`, `quality` and `device`
    // are not stored.
    std::u16string name;
    std::u16string description;
    VARTYPE dataType = VT_EMPTY;
    VARIANT value GUARDED_BY(tagLock);
    int32_t simEnabled = 1;
    FILETIME timestamp GUARDED_BY(tagLock); // when the object was made, until a value comes
    uint16_t quality GUARDED_BY(tagLock) = kQualityNeverRead;
    int32_t analog = 0;
    std::unique_ptr<OAnalogData> analogData;
    ODevice *device = nullptr;
};

class OModbusTag : public OTag {
public:
    static const ClassRecord Class;
    // The schema before the tag options; files without them are written so.
    static constexpr uint16_t kSchemaWithoutOptions = 1;
    // `bit` of a tag that is not one bit of a register.
    static constexpr uint16_t kNoBit = 0xFFFF;

    OModbusTag() = default;
    explicit OModbusTag(FILETIME madeAt) : OTag(madeAt) {}
    OModbusTag(FILETIME madeAt, ObjectArena &arena) : OTag(madeAt, arena) {}
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // "Coil Input", "Coil Output", "Reg Input", "Reg Output"; empty otherwise.
    std::u16string_view GetRegisterTypeName() const;
    // Reference number of the first register, six digits ("040001").
    std::u16string GetAddressText() const;
    // "Sine", "Ramp", "Random"; empty otherwise.
    std::u16string_view GetSimKindName() const;

    // Persistent, in the order of the class.
    uint32_t registerType = kRegOutput; // stored as 16 bits
    uint16_t address = 0;               // protocol (0-based) address
    uint16_t length = 0;                // registers or coils; characters for VT_BSTR
    uint16_t simKind = kSimRamp;
    // From schema 2 on, after the fields of the base part.
    uint16_t byteOrder = 0; // 1: the two bytes of every register are swapped
    uint16_t bit = kNoBit;  // a VT_BOOL that is this bit (0 to 15) of the register
    uint16_t readOnly = 0;  // 1: served with read access only, whatever the register type

    // Whether any tag option differs from its default, which the older
    // schema cannot store.
    bool UsesOptions() const { return byteOrder != 0 || bit != kNoBit || readOnly != 0; }
    // Whether clients may write the tag: an output register type and not
    // `readOnly`, and not one bit of a register.
    bool IsWritable() const
    {
        return (registerType == kCoilOutput || registerType == kRegOutput) && !readOnly &&
               bit == kNoBit;
    }

    // Set by the loader: the tag's layout is refused (tagdb/tag_layout.h), so
    // it is never read or written and is served with kQualityConfigError.
    bool configError = false;
    // Run time: writes of the tag made into requests that have not ended,
    // and the device's `writesEnded` when the last write of the tag ended.
    // A poll whose exchanges ran while a write was pending or ended leaves
    // the tag as the write left it (modbus/poll.h).
    uint16_t writesPending GUARDED_BY(tagLock) = 0;
    uint64_t lastWriteEnded GUARDED_BY(tagLock) = 0;
    // Sets `configError` and the quality that goes with it, for a tag being
    // loaded, which no other thread can reach yet (see MakeEmptyValue).
    void MarkConfigError() NO_THREAD_SAFETY_ANALYSIS;

    // Run time: the integer ramp of the simulator.
    int32_t rampCounter GUARDED_BY(tagLock) = 0;
};

// The display names, shared by the model and the configuration tool.
std::u16string_view RegisterTypeName(uint32_t registerType);
std::u16string_view SimKindName(uint32_t simKind);

} // namespace quenlor
