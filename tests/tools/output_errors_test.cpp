// The client's errors of output and of arguments: output that cannot be
// written ends the run with status 1 and the reason; a reader that goes
// away ends a watch quietly; a refused argument says what is allowed in
// plain numbers; an unknown subcommand is named.
#include "tests/tools/client_run.h"

namespace {

using namespace quenlor::testing::client;

class QuenlorOutput : public Quenlor {
protected:
    // Runs `command` in bash with the paths of quenlor, quenlor-tdb and
    // quenlor-reg in $Q, $T and $R, the configuration file in $C and the
    // test's registry; the exit status and what went to standard error.
    Result Shell(const std::string &command) const
    {
        std::string err = (directory_ / "shell_err").string();
        std::string line = "Q=" + Quote(QUENLOR_CLIENT_PATH) + " T=" + Quote(QUENLOR_TDB_PATH) +
                           " R=" + Quote(QUENLOR_REG_PATH) +
                           " C=" + Quote((directory_ / "config.tdb").string()) +
                           " QUENLOR_REGISTRY=" + Quote(registry_) + " bash -c " + Quote(command) +
                           " 2>" + Quote(err) + " </dev/null";
        int status = std::system(line.c_str());
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = Slurp(err);
        return result;
    }
};

TEST_F(QuenlorOutput, OutputThatCannotBeWrittenEndsWithStatusOneAndTheReason)
{
    struct Case {
        const char *command;
        const char *reason;
    };
    const Case cases[] = {
        {"$Q read Demo.Wave >/dev/full", "No space left on device"},
        {"$Q --json read --device Demo.Wave Demo.Counter >/dev/full", "No space left on device"},
        {"$Q browse >/dev/full", "No space left on device"},
        {"$Q status >/dev/full", "No space left on device"},
        {"$Q --help >/dev/full", "No space left on device"},
        {"$Q watch --count 3 --rate 50 Demo.Counter >/dev/full", "No space left on device"},
        {"$Q read Demo.Wave >&-", "Bad file descriptor"},
        {"$T dump \"$C\" >/dev/full", "No space left on device"},
        {"$T --help >/dev/full", "No space left on device"},
        {"$T --version >/dev/full", "No space left on device"},
        {"$R --version >/dev/full", "No space left on device"},
        {"$Q --version >/dev/full", "No space left on device"},
        {"$R query \"HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List\" >/dev/full",
         "No space left on device"},
        {"$R query \"HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List\" >&-",
         "Bad file descriptor"},
        {"$Q --json watch --count 1 --rate 50 Demo.Counter >&-", "Bad file descriptor"},
    };
    for (const Case &c : cases) {
        Result r = Shell(c.command);
        EXPECT_EQ(r.status, 1) << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string(": cannot write the output: ") + c.reason),
                  std::string::npos)
            << c.command << "\n"
            << r.err;
    }
}

TEST_F(QuenlorOutput, AWatchWhoseReaderGoesAwayEndsQuietly)
{
    // `head` leaves after the first line; the watch, which would run for a
    // minute, ends at its next write.
    Result r = Shell("set -o pipefail; $Q watch --rate 50 --seconds 60 Demo.Counter | head -1 "
                     ">/dev/null; echo \"${PIPESTATUS[0]}\" >&2");
    EXPECT_EQ(r.err, "1\n");
}

TEST_F(QuenlorOutput, RefusedArgumentsSayWhatIsAllowed)
{
    struct Case {
        const char *arguments;
        const char *message;
    };
    const Case cases[] = {
        {"watch --seconds 0 Demo.Wave",
         "--seconds: must be a number above 0 and at most 31536000, not 0"},
        {"watch --seconds -1 Demo.Wave",
         "--seconds: must be a number above 0 and at most 31536000, not -1"},
        {"watch --seconds inf Demo.Wave",
         "--seconds: must be a number above 0 and at most 31536000, not inf"},
        {"watch --seconds 1e300 Demo.Wave",
         "--seconds: must be a number above 0 and at most 31536000, not 1e300"},
        {"watch --deadband nan Demo.Wave", "--deadband: must be a number from 0 to 100, not nan"},
        {"watch --deadband 101 Demo.Wave", "--deadband: must be a number from 0 to 100, not 101"},
        {"bridge --broker mqtt://localhost --deadband nan",
         "--deadband: must be a number from 0 to 100, not nan"},
        {"watch --rate 0 Demo.Wave", "--rate: must be a whole number from 1 to 86400000, not 0"},
        {"watch --count 0 Demo.Wave",
         "--count: must be a whole number from 1 to 4294967295, not 0"},
        {"watch --count 2.5 Demo.Wave",
         "--count: must be a whole number from 1 to 4294967295, not 2.5"},
        {"watch --digits 16 Demo.Wave", "--digits: must be a whole number from 0 to 15, not 16"},
        {"read --timeout 0 Demo.Wave", "--timeout: must be a whole number from 1 to 600000, not 0"},
        {"frobnicate", "quenlor: unknown subcommand \"frobnicate\" (the subcommands: status, "
                       "browse, props, read, write, watch, bridge, register, unregister)"},
        {"--json frobnicate Demo.Wave", "quenlor: unknown subcommand \"frobnicate\""},
    };
    for (const Case &c : cases) {
        Result r = Run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        // The whole message stays short: no bound of hundreds of digits.
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
}

} // namespace
