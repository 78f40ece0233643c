// DeliveryRig: a server with one group on a small simulated device, with
// the clipboard formats registered and helpers to advise recording sinks,
// for the tests of delivery, the update thread and asynchronous I/O.
//
// Tags of device "Sim" (simulated; polled tags get quality 0xC0 and keep
// their values, since none of them simulates a signal):
//   Sim.Out   "Reg Output" VT_I2 at 0        Sim.In    "Reg Input" VT_I2 at 1
//   Sim.Real  "Reg Output" VT_R8 at 2, analog 0..100
//   Sim.Text  "Reg Output" VT_BSTR at 10     Sim.Word  "Reg Output" VT_UI2 at 20
// and Plc.Idle ("Reg Output" VT_I2) on device "Plc", which has no port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/com_api.h"
#include "common/olestr.h"
#include "group/clipboard_formats.h"
#include "group/group.h"
#include "group/module_lock.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/recording_sinks.h"
#include "tests/group/test_com.h"
#include "tests/group/test_document.h"

namespace quenlor::testing {

inline void RegisterStreamFormats()
{
    cfData = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATDATA"));
    cfDataTime = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATDATATIME"));
    cfWriteComplete = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATWRITECOMPLETE"));
}

inline FORMATETC StreamFormat(UINT format)
{
    FORMATETC f{};
    f.cfFormat = static_cast<CLIPFORMAT>(format);
    f.ptd = nullptr;
    f.dwAspect = DVASPECT_CONTENT;
    f.lindex = -1;
    f.tymed = TYMED_HGLOBAL;
    return f;
}

inline VARIANT MakeI2(SHORT value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

class DeliveryRig {
public:
    DeliveryRig()
    {
        RegisterStreamFormats();
        sim = document.AddDevice(u"Sim");
        out = document.AddTag(sim, u"Out", kRegOutput, 0, VT_I2);
        in = document.AddTag(sim, u"In", kRegInput, 1, VT_I2);
        in->simEnabled = 0;
        real = document.AddTag(sim, u"Real", kRegOutput, 2, VT_R8, 4);
        real->analog = 1;
        real->analogData = std::make_unique<OAnalogData>();
        real->analogData->euLow = 0;
        real->analogData->euHigh = 100;
        text = document.AddTag(sim, u"Text", kRegOutput, 10, VT_BSTR, 4);
        word = document.AddTag(sim, u"Word", kRegOutput, 20, VT_UI2);
        // Never polled unless a test asks: no port, nothing answers.
        plc = document.AddDevice(u"Plc", false);
        idle = document.AddTag(plc, u"Idle", kRegOutput, 0, VT_I2);
        document.Resolve();
    }

    // Releases the group and the server, then waits, as the module's
    // unloading does, until their threads have ended: they still use the
    // tags of the document.
    ~DeliveryRig()
    {
        data.Reset();
        io1.Reset();
        io2.Reset();
        state.Reset();
        items.Reset();
        server.Reset();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ModuleLockCount() != baseline && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(ModuleLockCount(), baseline);
    }

    // Makes the group (client handle 77); S_OK expected.
    void MakeGroup(BOOL active, DWORD rate = 1000, FLOAT deadband = 0.0f)
    {
        OPCHANDLE handle = 0;
        DWORD revised = 0;
        ASSERT_EQ(server->AddGroup(nullptr, active, rate, 77, nullptr, &deadband, 0x409, &handle,
                                   &revised, IID_IOPCItemMgt, items.OutUnknown()),
                  S_OK);
        state = items.As<IOPCGroupStateMgt>(IID_IOPCGroupStateMgt);
        io2 = items.As<IOPCAsyncIO2>(IID_IOPCAsyncIO2);
        io1 = items.As<IOPCAsyncIO>(IID_IOPCAsyncIO);
        data = items.As<IDataObject>(IID_IDataObject);
    }

    std::vector<OPCHANDLE> Add(std::vector<OPCITEMDEF> defs)
    {
        return AddAll(items.get(), std::move(defs));
    }

    ComPtr<IConnectionPoint> Point()
    {
        auto container = items.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()), S_OK);
        return point;
    }

    // Advises `sink` on the group's callback point; its cookie.
    DWORD Advise(IOPCDataCallback *sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(Point()->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    DWORD DAdvise(IAdviseSink *sink, UINT format)
    {
        FORMATETC f = StreamFormat(format);
        DWORD cookie = 0;
        EXPECT_EQ(data->DAdvise(&f, 0, sink, &cookie), S_OK);
        return cookie;
    }

    void SetActive(BOOL active)
    {
        state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr);
    }

    // Stores `value` in `tag` with `quality`, as a poll would.
    static void Store(OModbusTag *tag, const VARIANT &value, uint16_t quality = 0xC0)
    {
        platform::Lock hold(tagLock);
        VariantClear(&tag->value);
        VariantCopy(&tag->value, &value);
        tag->quality = quality;
    }
    static void StoreReal(OModbusTag *tag, double value, uint16_t quality = 0xC0)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = value;
        Store(tag, v, quality);
    }

    // The module's count before the rig made anything.
    const int32_t baseline = ModuleLockCount();
    TestDocument document;
    ODevice *sim = nullptr;
    OModbusTag *out = nullptr;
    OModbusTag *in = nullptr;
    OModbusTag *real = nullptr;
    OModbusTag *text = nullptr;
    OModbusTag *word = nullptr;
    ODevice *plc = nullptr;
    OModbusTag *idle = nullptr;
    ComPtr<IOPCServer> server = MakeServer();
    ComPtr<IOPCItemMgt> items;
    ComPtr<IOPCGroupStateMgt> state;
    ComPtr<IOPCAsyncIO2> io2;
    ComPtr<IOPCAsyncIO> io1;
    ComPtr<IDataObject> data;
};

// Records the waits of the update threads until the test has enough.
class WaitLog {
public:
    WaitLog()
    {
        OGroup::SetWaitObserverForTesting([this](OGroup &, DWORD wait) {
            std::lock_guard<std::mutex> hold(mutex_);
            waits_.push_back(wait);
            arrived_.notify_all();
        });
    }
    ~WaitLog() { OGroup::SetWaitObserverForTesting(nullptr); }
    WaitLog(const WaitLog &) = delete;
    WaitLog &operator=(const WaitLog &) = delete;

    // The waits so far once there are `count` (fewer after ten seconds).
    std::vector<DWORD> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        arrived_.wait_for(hold, std::chrono::seconds(10), [&] { return waits_.size() >= count; });
        return waits_;
    }
    // Waits for `more` waits after those seen so far.
    void Pass(size_t more)
    {
        size_t seen;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            seen = waits_.size();
        }
        WaitFor(seen + more);
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<DWORD> waits_;
};

// A recording sink owned by the test.
template <class Sink> class SinkHold {
public:
    SinkHold() : sink_(new Sink()) {}
    ~SinkHold() { sink_->Release(); }
    SinkHold(const SinkHold &) = delete;
    SinkHold &operator=(const SinkHold &) = delete;
    Sink *operator->() const { return sink_; }
    Sink *get() const { return sink_; }

private:
    Sink *sink_;
};

} // namespace quenlor::testing
