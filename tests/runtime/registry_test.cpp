// The Reg*W calls: keys, values, the size protocol, names ignoring case,
// deletion, enumeration and handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/reg_api.h"
#include "common/text.h"
#include "tests/fixtures/temp_registry.h"

namespace {

using quenlor::testing::TempRegistry;

// Lays out UTF-16 units low byte first, as the registry stores strings: u"a" becomes 61 00,
// followed by 00 00 if terminated. Without the terminator it gives the data for a string stored
// without its zero.
std::vector<BYTE> Bytes(std::u16string_view text, bool terminated = true)
{
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminated) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Handles gathered in open_ are closed in TearDown, which runs before the members are destroyed,
// so registry_ is still in place at that point. A test that closes a gathered handle itself must
// also erase it from open_.
class RegistryApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.Ok()); }

    void TearDown() override
    {
        // Results are not checked here, as some tests end with handles whose keys are already
        // deleted.
        for (HKEY key : open_) {
            RegCloseKey(key);
        }
    }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a failure the test goes on with whatever handle the call left, null at first.
    HKEY Create(HKEY parent, const char16_t *path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        open_.push_back(key);
        return key;
    }

    // Hands back the code unchecked, so tests can also use it for opens that should fail; only
    // handles that were really opened are gathered.
    LONG Open(HKEY parent, const char16_t *path, HKEY &key, REGSAM access = KEY_ALL_ACCESS)
    {
        LONG result = RegOpenKeyExW(parent, path, 0, access, &key);
        if (result == ERROR_SUCCESS) {
            open_.push_back(key);
        }
        return result;
    }

    static LONG SetString(HKEY key, const char16_t *name, std::u16string_view text)
    {
        std::vector<BYTE> data = Bytes(text);
        return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    }

    static LONG SetDword(HKEY key, const char16_t *name, DWORD value)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                              sizeof value);
    }

    // The string a value holds, or the failure code as text.
    static std::u16string QueryString(HKEY key, const char16_t *name)
    {
        DWORD type = 0;
        // The first call passes no buffer and learns the size in bytes, and the second fetches the
        // data. For "abc" the size is 8, which gives four units, and dropping the final zero
        // leaves three.
        DWORD size = 0;
        LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS) {
            // The code appears in decimal, so a missing value reads as "error 2" and a deleted key
            // as "error 1018".
            return u"error " + quenlor::ToUtf16(std::to_string(result));
        }
        std::u16string text(size / 2, u'\0');
        result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text.data()),
                                  &size);
        // A value of another type ends up here even if its bytes could be read, so comparing the
        // returned text also checks the type.
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            return u"bad query";
        }
        text.resize(size / 2);
        // Removes one zero at most, so a string stored without a terminator keeps all its units.
        if (!text.empty() && text.back() == u'\0') {
            text.pop_back();
        }
        return text;
    }

    static std::vector<std::u16string> SubkeyNames(HKEY key)
    {
        std::vector<std::u16string> names;
        // Walks the indexes from 0 until a call fails. An ending other than ERROR_NO_MORE_ITEMS
        // fails the test, but the names found so far are still returned.
        for (DWORD i = 0;; ++i) {
            char16_t name[256];
            // Set anew for each index, because the call takes the buffer's capacity in length and
            // gives back the name's length without the zero.
            DWORD length = 256;
            LONG result = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result != ERROR_SUCCESS) {
                EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
                return names;
            }
            names.emplace_back(name, length);
        }
    }

    // Works like SubkeyNames, but for values; the default value shows up as an empty name.
    static std::vector<std::u16string> ValueNames(HKEY key)
    {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            char16_t name[256];
            DWORD length = 256;
            LONG result = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result != ERROR_SUCCESS) {
                EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
                return names;
            }
            names.emplace_back(name, length);
        }
    }

    TempRegistry registry_;
    std::vector<HKEY> open_;
};

TEST_F(RegistryApi, CreateReportsNewThenExistingAndOpenFindsTheValue)
{
    HKEY key = nullptr;
    // One variable serves both creates, so the second must overwrite REG_CREATED_NEW_KEY with
    // REG_OPENED_EXISTING_KEY.
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    open_.push_back(key);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetString(key, u"COM1", u"/dev/ttyUSB0"), ERROR_SUCCESS);

    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    open_.push_back(again);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Opening a key twice gives two handles, each of which has to be closed.
    EXPECT_NE(again, key);

    HKEY read = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", read, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(read, u"COM1"), u"/dev/ttyUSB0");
    // An empty subkey opens the key itself, as a new handle.
    HKEY self = nullptr;
    ASSERT_EQ(Open(read, u"", self, KEY_READ), ERROR_SUCCESS);
    EXPECT_NE(self, read);
    EXPECT_EQ(QueryString(self, u"COM1"), u"/dev/ttyUSB0");
}

TEST_F(RegistryApi, OpeningAMissingKeyFailsAndClearsTheResult)
{
    // Starts as a made-up non-null handle, so the null check below proves that the failed open
    // cleared it.
    HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApi, BadPathsAreRefused)
{
    // In order: a leading backslash, an empty part in the middle, a lone backslash, a control
    // character, and two trailing backslashes after a valid path.
    const char16_t *paths[] = {u"\\Software", u"Software\\\\Quenlor", u"\\", u"Soft\nware",
                               u"Software\\a\\\\"};
    for (const char16_t *path : paths) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_INVALID_PARAMETER)
            << quenlor::ToUtf8(path);
    }
    // Here the path has a single part, so it is the length of one name that gets it refused.
    std::u16string tooLong(256, u'x');
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // A single trailing backslash names the same key.
    Create(HKEY_LOCAL_MACHINE, u"Software\\Trailing\\");
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Trailing", key), ERROR_SUCCESS);
}

TEST_F(RegistryApi, KeysNestAtMost512LevelsBelowTheRoot)
{
    // Starts at level 1, and the loop adds levels 2 to 512, so the path ends up with 512 parts and
    // 511 backslashes.
    std::u16string path = u"k";
    for (int level = 2; level <= 512; ++level) {
        path += u"\\k";
    }
    HKEY deepest = Create(HKEY_LOCAL_MACHINE, path.c_str());
    HKEY key = nullptr;
    // The limit counts from the root, not from the handle: one step below the deepest key is level
    // 513, whether it is reached through that handle or by the full path.
    EXPECT_EQ(
        RegCreateKeyExW(deepest, u"below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + u"\\below").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // The registry written so far reads back.
    ASSERT_EQ(SetString(deepest, u"A", u"deep"), ERROR_SUCCESS);
    HKEY read = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, path.c_str(), read, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(read, u"A"), u"deep");
}

TEST_F(RegistryApi, QueryFollowsTheSizeProtocol)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Size");
    ASSERT_EQ(SetString(key, u"Text", u"abc"), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 8u); // three units and the terminating zero

    // Two bytes short of the 8 needed. The call fails, yet it must still report the full size and
    // the type, so that a caller can allocate and try again.
    BYTE small[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    size = sizeof small;
    // Cleared so that the check below shows this call setting the type, not the one before.
    type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    BYTE exact[8] = {};
    size = sizeof exact;
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(exact, exact + 8), Bytes(u"abc"));

    BYTE large[32] = {};
    // Goes in as the capacity, 32, and must come back as the 8 bytes really stored.
    size = sizeof large;
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, large, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);

    // Only the presence question is asked: no size wanted.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A buffer without a size is refused, since the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, large, nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, ValuesKeepTheirTypeAndExactBytes)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Types");
    // The stored bytes are the DWORD as it lies in memory, so the table below expects 78 56 34 12,
    // lowest byte first.
    ASSERT_EQ(SetDword(key, u"Count", 0x12345678), ERROR_SUCCESS);
    const BYTE blob[] = {0x00, 0xFF, 0x10};
    ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // Stored as exactly four bytes: the registry must not add the missing zero, even for REG_SZ.
    std::vector<BYTE> unterminated = Bytes(u"ab", false);
    ASSERT_EQ(RegSetValueExW(key, u"Raw", 0, REG_SZ, unterminated.data(), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // Null data is accepted with a size of 0, as for "Empty" above, but not with a size that
    // promises bytes.
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    struct Case {
        const char16_t *name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {u"Count", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"Blob", REG_BINARY, {0x00, 0xFF, 0x10}},
        {u"Raw", REG_SZ, unterminated},
        {u"Empty", REG_BINARY, {}},
    };
    for (const Case &c : cases) {
        DWORD type = 0;
        BYTE data[16] = {};
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type) << quenlor::ToUtf8(c.name);
        // After the call size holds the stored length, so just that part of the buffer is
        // compared; for "Empty" that is nothing at all.
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data) << quenlor::ToUtf8(c.name);
    }
    // Setting a value again replaces type and data.
    ASSERT_EQ(SetString(key, u"Count", u"seven"), ERROR_SUCCESS);
    // QueryString would give "bad query" if the type had stayed REG_DWORD, so this checks both
    // type and data.
    EXPECT_EQ(QueryString(key, u"Count"), u"seven");
}

TEST_F(RegistryApi, NullAndEmptyNamesAreTheDefaultValue)
{
    HKEY key = Create(HKEY_CLASSES_ROOT, u"Halmbrook.Modbus");
    EXPECT_EQ(QueryString(key, nullptr), u"error 2"); // a new key has no default value
    ASSERT_EQ(SetString(key, nullptr, u"Halmbrook in-process Modbus OPC Server"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, u""), u"Halmbrook in-process Modbus OPC Server");
    ASSERT_EQ(SetString(key, u"", u"second"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, nullptr), u"second");
    // Writes under null and under u"" must have gone to one entry, so a single empty name is
    // listed.
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u""});
    ASSERT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, u""), u"error 2");
    // The second delete finds nothing and says so; deleting a value is not silently repeatable.
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, NamesCompareIgnoringCaseAndKeepTheirCase)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\MixedCase");
    ASSERT_EQ(SetDword(key, u"Count", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"COUNT", 2), ERROR_SUCCESS);
    // The second write changed the number but neither added an entry nor changed the spelling,
    // which stays as first set.
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"Count"});

    HKEY other = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase", other), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(other, u"count", nullptr, nullptr, reinterpret_cast<BYTE *>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    // Creating with another case opens the key that exists.
    DWORD disposition = 0;
    HKEY same = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\MIXEDCASE", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &same, &disposition),
              ERROR_SUCCESS);
    open_.push_back(same);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    HKEY software = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", software), ERROR_SUCCESS);
    // The same rule for keys: opening and creating under other spellings left one subkey, named as
    // it was first created.
    EXPECT_EQ(SubkeyNames(software), std::vector<std::u16string>{u"MixedCase"});
    // Latin-1 letters fold too.
    Create(HKEY_LOCAL_MACHINE, u"Software\\Größe");
    HKEY folded = nullptr;
    // Folding maps ö to Ö but does not turn ß into SS. The first path therefore has a name one
    // letter longer and finds nothing, while the second keeps ß and matches.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\GRÖSSE", folded), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\GRÖßE", folded), ERROR_SUCCESS);
}

TEST_F(RegistryApi, DeleteKeyRefusesAKeyWithSubkeys)
{
    HKEY root = Create(HKEY_LOCAL_MACHINE, u"Software\\Del");
    Create(root, u"Child\\Grandchild");
    // Child still has Grandchild, so it can go only after the deeper key has been deleted.
    EXPECT_EQ(RegDeleteKeyW(root, u"Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(root, u"Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root, u"Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
    // The lower-case spelling shows that deletion ignores case as well.
    EXPECT_EQ(RegDeleteKeyW(root, u"child"), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(root).empty());
    // Unlike RegDeleteTreeW, this call does not take null to mean the key itself. An empty name on
    // a root is refused with a different code, as the root cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(root, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryApi, DeleteTreeRemovesTheKeyWithEverythingBelow)
{
    HKEY clsid = Create(HKEY_CLASSES_ROOT, u"CLSID");
    // One call makes both the braced key and InprocServer32 below it, as missing keys along the
    // path are created too.
    HKEY server = Create(clsid, u"{11111111-2222-3333-4444-555555555555}\\InprocServer32");
    ASSERT_EQ(SetString(server, u"ThreadingModel", u"free"), ERROR_SUCCESS);
    Create(clsid, u"{11111111-2222-3333-4444-555555555555}\\ProgID");
    Create(clsid, u"Keep");

    ASSERT_EQ(RegDeleteTreeW(clsid, u"{11111111-2222-3333-4444-555555555555}"), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(clsid), std::vector<std::u16string>{u"Keep"});
    // A second delete of the same tree reports that it is missing and does not count as success.
    EXPECT_EQ(RegDeleteTreeW(clsid, u"{11111111-2222-3333-4444-555555555555}"),
              ERROR_FILE_NOT_FOUND);
    // 1018 is ERROR_KEY_DELETED. This handle is on a key inside the removed tree, not on the key
    // named in the call, so handles at every depth must notice.
    EXPECT_EQ(QueryString(server, u"ThreadingModel"), u"error 1018");

    // Without a subkey only the contents go; the key stays.
    ASSERT_EQ(SetString(clsid, u"Note", u"x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(clsid, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(clsid).empty());
    EXPECT_TRUE(ValueNames(clsid).empty());
    HKEY again = nullptr;
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", again), ERROR_SUCCESS);
}

TEST_F(RegistryApi, EnumerationListsSubkeysByNameAndValuesInOrderSet)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Enum");
    // Created out of order on purpose, so that the sorted list below cannot simply be the order of
    // creation.
    for (const char16_t *name : {u"delta", u"Alpha", u"charlie", u"Bravo"}) {
        Create(key, name);
    }
    for (const char16_t *name : {u"Zeta", u"alpha", u"Mu"}) {
        ASSERT_EQ(SetDword(key, name, 7), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubkeyNames(key),
              (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));
    // Values are not sorted: they come back in the order in which they were set.
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mu"}));

    // A name buffer without room for the zero is too small.
    char16_t name[5];
    // "Alpha" has five units and needs a sixth for the zero, so a capacity of 5 fails and 6
    // succeeds.
    DWORD length = 5;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    length = 6;
    char16_t fits[6];
    ASSERT_EQ(RegEnumKeyExW(key, 0, fits, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The length that comes back leaves out the zero: 6 went in as capacity and 5 comes out.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::u16string(fits), u"Alpha");

    // Value data in enumeration follows the query size protocol.
    DWORD type = 0;
    DWORD size = 0;
    // Has to be restored before each call, since the previous one replaced the capacity with a
    // name length.
    length = 6;
    ASSERT_EQ(RegEnumValueW(key, 2, fits, &length, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(fits), u"Mu");
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    // Too small for a DWORD's four bytes, although the name fits, so ERROR_MORE_DATA must come
    // from the data here.
    BYTE two[2];
    size = sizeof two;
    length = 6;
    EXPECT_EQ(RegEnumValueW(key, 2, fits, &length, nullptr, nullptr, two, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    length = 6;
    // Three values were set, so index 3 is the first one past the end.
    EXPECT_EQ(RegEnumValueW(key, 3, fits, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApi, HandlesOnADeletedKeyReportKeyDeletedEvenAfterItIsMadeAgain)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Gone");
    HKEY child = Create(parent, u"Child");
    HKEY below = Create(child, u"Below");
    ASSERT_EQ(RegDeleteTreeW(parent, u"Child"), ERROR_SUCCESS);

    // child was named in the delete, while below went with it as part of the tree; both must
    // answer alike.
    for (HKEY key : {child, below}) {
        EXPECT_EQ(SetDword(key, u"X", 1), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryValueExW(key, u"X", nullptr, nullptr, nullptr, nullptr),
                  ERROR_KEY_DELETED);
        HKEY sub = nullptr;
        // On a live key an empty path gives a second handle, but on a deleted one it must not.
        EXPECT_EQ(RegOpenKeyExW(key, u"", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    }
    Create(parent, u"Child");
    // The new key has the same path but is a different key, so the old handle does not come back
    // to life.
    EXPECT_EQ(SetDword(child, u"X", 1), ERROR_KEY_DELETED);
    // Closing a handle on a deleted key still works.
    EXPECT_EQ(RegCloseKey(below), ERROR_SUCCESS);
    // Already closed above, so it is taken off the list to keep TearDown from closing it again.
    std::erase(open_, below);
}

TEST_F(RegistryApi, InvalidClosedAndUnsupportedHandlesAreRefused)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Handles");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    std::erase(open_, key);

    // Null, a handle already closed, two made-up numbers, and two predefined roots that this
    // registry does not support.
    HKEY bad[] = {nullptr,
                  key,
                  reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FFF0000)),
                  reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1001)),
                  HKEY_CURRENT_USER,
                  HKEY_USERS};
    for (HKEY handle : bad) {
        HKEY out = nullptr;
        EXPECT_EQ(RegOpenKeyExW(handle, u"Software", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(handle, u"X", 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyW(handle, u"Software"), ERROR_INVALID_HANDLE);
        // Closing is not checked for the two unsupported roots; the other four handles must be
        // refused here too.
        if (handle != HKEY_CURRENT_USER && handle != HKEY_USERS) {
            EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryApi, HandleValuesAreDistinctSmallNumbers)
{
    std::set<uintptr_t> seen;
    for (int i = 0; i < 50; ++i) {
        // Create keeps all 50 handles open until TearDown, so no number is free for reuse and each
        // must be new.
        HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software");
        uintptr_t value = reinterpret_cast<uintptr_t>(key);
        // Windows takes its predefined roots from 0x80000000 upwards, so handles below that cannot
        // be mistaken for one, and 0 is left to mean no handle.
        EXPECT_LT(value, 0x80000000u);
        EXPECT_NE(value, 0u);
        EXPECT_TRUE(seen.insert(value).second);
    }
}

TEST_F(RegistryApi, RightsOfTheHandleAreEnforced)
{
    Create(HKEY_LOCAL_MACHINE, u"Software\\Rights");
    HKEY read = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", read, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(read, u"X", 1), ERROR_ACCESS_DENIED);
    // X does not exist yet, because the write above was refused. Getting ERROR_ACCESS_DENIED and
    // not ERROR_FILE_NOT_FOUND shows that rights are checked before the value is looked up.
    EXPECT_EQ(RegDeleteValueW(read, u"X"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(read, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);

    HKEY write = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", write, KEY_WRITE), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(write, u"X", 1), ERROR_SUCCESS);
    // X was just written through this same handle, so the refusal is about rights alone: KEY_WRITE
    // does not include reading.
    EXPECT_EQ(RegQueryValueExW(write, u"X", nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    char16_t name[8];
    DWORD length = 8;
    // The key has no subkeys, yet the answer is a refusal and not ERROR_NO_MORE_ITEMS, so the
    // rights check comes first here too.
    EXPECT_EQ(RegEnumKeyExW(write, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST_F(RegistryApi, AHandleStaysWithTheFileItWasOpenedIn)
{
    HKEY first = Create(HKEY_LOCAL_MACHINE, u"Software\\Where");
    {
        // While this object lives, the roots lead to its own file. The inner scope ends that, and
        // the opens after it reach the first file again.
        TempRegistry second;
        ASSERT_TRUE(second.Ok());
        // A root now reads the new file, which is empty.
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Where", 0, KEY_READ, &key),
                  ERROR_FILE_NOT_FOUND);
        // Written while the second registry is current, so it lands in the first file only if the
        // handle remembers where it was opened.
        ASSERT_EQ(SetString(first, u"Kept", u"in the first file"), ERROR_SUCCESS);
    }
    EXPECT_EQ(QueryString(first, u"Kept"), u"in the first file");
    HKEY reopened = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Where", reopened, KEY_READ), ERROR_SUCCESS);
    // A fresh open by path finds the value too, so it was stored in the first file and not just
    // kept with the old handle.
    EXPECT_EQ(QueryString(reopened, u"Kept"), u"in the first file");
}

TEST_F(RegistryApi, ThreadsWritingTogetherLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 25;
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Threads");
    std::vector<std::thread> threads;
    // One slot for each thread, so the counts need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by copy because the loop goes on changing it. Everything else is captured
        // by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValuesEach; ++i) {
                std::string text = "t";
                text += std::to_string(t);
                text += "-";
                text += std::to_string(i);
                std::u16string name = quenlor::ToUtf16(text);
                // All threads write through the same handle, so this also tests sharing one handle
                // between threads.
                failures[t] += SetDword(key, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS;
            }
        });
    }
    for (auto &thread : threads) {
        // Every thread must be joined before failures is read and before the values are counted.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // The names run from "t0-0" to "t3-24" without repeats, so 4 * 25 = 100 values must be there;
    // a smaller count would mean that one write had undone another.
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kThreads * kValuesEach));
}

} // namespace
