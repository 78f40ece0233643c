#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the client in its own registry, on the simulated example plant.
class Client : public ::testing::Test {
protected:
    Client()
    {
        directory_ = std::filesystem::path(::testing::TempDir()) /
                     ("quenlor_client_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        config_ = (directory_ / "simulated.tdb").string();
        std::string build = Quote(QUENLOR_TDB_PATH) + " build " + Quote(QUENLOR_SIMULATED_JSON) +
                            " -o " + Quote(config_);
        EXPECT_EQ(std::system(build.c_str()), 0);
    }
    ~Client() override { std::filesystem::remove_all(directory_); }

    static std::string Quote(const std::string &text) { return "'" + text + "'"; }

    Result Run(const std::string &arguments, const std::string &registry = "registry.reg") const
    {
        std::string out = (directory_ / "out").string();
        std::string err = (directory_ / "err").string();
        std::string command = "QUENLOR_REGISTRY=" + Quote((directory_ / registry).string()) + " " +
                              Quote(QUENLOR_CLIENT_PATH) + " " + arguments + " >" + Quote(out) +
                              " 2>" + Quote(err);
        int status = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string RegisteredRun(const std::string &arguments) const
    {
        return "--register " + Quote(QUENLOR_MODULE_PATH) + " --config " + Quote(config_) +
               " --interval 0 " + arguments;
    }

    // The value column of `item`'s line in read number `read` (1-based).
    static std::string ReadValue(const std::string &out, int read, const std::string &item)
    {
        std::istringstream lines(out);
        std::string line;
        int current = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("Read ", 0) == 0)
                current = std::stoi(line.substr(5));
            std::istringstream fields(line);
            std::string id;
            std::string value;
            if (current == read && fields >> id >> value && id == item)
                return value;
        }
        return {};
    }

    std::filesystem::path directory_;
    std::string config_;
};

TEST_F(Client, ServesEverySimulatedItemWithGoodQualityAndKeepsAWrittenSetpoint)
{
    Result r = Run(RegisteredRun("--reads 2 --write Demo.Setpoint=21.5 Demo.Wave Demo.Counter "
                                 "Demo.Blink Demo.Label Demo.Setpoint Demo.Tank.Level"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Server: Halmbrook in-process Modbus OPC Server, version 2.1.1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Item Demo.Setpoint: VT_R4, read/write"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Write Demo.Setpoint = 21.5: done"), std::string::npos) << r.out;

    std::regex itemLine(R"(^  Demo\.\S+ .* (\w+) \(0x([0-9A-F]{2})\) )");
    int items = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, itemLine)) {
            ++items;
            EXPECT_EQ(m[2].str(), "C0") << line;
        }
    }
    EXPECT_EQ(items, 12) << r.out; // six items, two reads

    // The integer ramp steps by one at every poll (the group's update cycles
    // poll it too); the text is the simulator's; the output keeps what was
    // written.
    int first = std::stoi(ReadValue(r.out, 1, "Demo.Counter"));
    int second = std::stoi(ReadValue(r.out, 2, "Demo.Counter"));
    EXPECT_GE(second, first + 1) << r.out;
    EXPECT_LE(second, first + 2) << r.out;
    EXPECT_EQ(ReadValue(r.out, 1, "Demo.Label"), "Testing") << r.out;
    EXPECT_EQ(ReadValue(r.out, 2, "Demo.Setpoint"), "21.5") << r.out;
}

TEST_F(Client, ALaterReadCountOverridesAnEarlierOne)
{
    Result r = Run(RegisteredRun("--reads 3 --reads 1 Demo.Counter"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Read 1 from"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Read 2 from"), std::string::npos) << r.out;
}

TEST_F(Client, ReportsAnUnknownItemAndAnUnregisteredServer)
{
    Result r = Run(RegisteredRun("--reads 1 Demo.NoSuchTag"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Item Demo.NoSuchTag: refused (0xC0040007)"), std::string::npos) << r.out;

    Result unregistered = Run("--reads 1 Demo.Wave", "empty-registry.reg");
    EXPECT_EQ(unregistered.status, 1);
    EXPECT_NE(unregistered.err.find("is the module registered?"), std::string::npos)
        << unregistered.err;
}

} // namespace
