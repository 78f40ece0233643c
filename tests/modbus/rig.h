// Shared set-ups of the Modbus master's tests: a device with its port and
// tags, talking either to the scripted fake line or, through the port map
// of a temporary registry, to a libmodbus slave on a pseudo-terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "common/reg_api.h"
#include "common/text.h"
#include "modbus/demotion.h"
#include "modbus/poll.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor::testing {

// A device on one port with the tags of one poll list.
struct Model {
    OPort port;
    ODevice device;
    std::vector<std::unique_ptr<OModbusTag>> tags;
    PollList list;

    explicit Model(std::u16string portName = u"COM7", uint32_t timeoutMs = 30)
    {
        port.name = std::move(portName);
        device.params.port = &port;
        device.params.portName = port.name;
        device.params.timeout = timeoutMs;
    }

    OModbusTag &Add(uint32_t registerType, uint16_t address, uint16_t length,
                    VARTYPE dataType = VT_I2)
    {
        auto tag = std::make_unique<OModbusTag>();
        tag->registerType = registerType;
        tag->address = address;
        tag->length = length;
        tag->dataType = dataType;
        tag->device = &device;
        OModbusTag &added = *tag;
        tags.push_back(std::move(tag));
        InsertSorted(&added, list);
        return added;
    }
};

// Sets the demotion settings while it lives.
class ScopedDemotion {
public:
    explicit ScopedDemotion(uint32_t after, uint32_t forMs = kDefaultDemoteForMs)
        : after_(demoteAfter.exchange(after)), forMs_(demoteForMs.exchange(forMs))
    {
    }
    ~ScopedDemotion()
    {
        demoteAfter.store(after_);
        demoteForMs.store(forMs_);
    }
    ScopedDemotion(const ScopedDemotion &) = delete;
    ScopedDemotion &operator=(const ScopedDemotion &) = delete;

private:
    uint32_t after_;
    uint32_t forMs_;
};

inline bool MapPort(const std::u16string &valueName, const std::string &path)
{
    return WriteRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", valueName,
                             ToUtf16(path)) == ERROR_SUCCESS;
}

// A libmodbus slave on a pty whose slave device is COM7 of the port map.
class SlaveTest : public ::testing::Test {
protected:
    explicit SlaveTest(ModbusSlave::Framing framing = ModbusSlave::Framing::Rtu,
                       uint8_t slaveId = 1)
        : slave(pty.MasterFd(), slaveId, framing)
    {
        model.device.params.address = slaveId;
        if (framing == ModbusSlave::Framing::Ascii) {
            // Pseudo-terminals carry 8 data bits only: the settings step of
            // Open fails while the exchanges work, which is all these tests need.
            model.port.dataBits = 7;
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(MapPort(u"COM7", pty.SlavePath()));
        ASSERT_TRUE(slave.Start());
    }

    void Poll() { PollTags(model.device, model.list); }

    TempRegistry registry;
    PtyPair pty;
    ModbusSlave slave;
    Model model;
};

} // namespace quenlor::testing
