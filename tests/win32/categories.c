/*
 * Asks the system's component category manager (ICatInformation of
 * CLSID_StdComponentCategoriesMgr), as OPC server browsers do, whether the
 * server class is listed under CATID_OPCDAServer10 and CATID_OPCDAServer20
 * and what each category's English description is. A 32-bit build sees the
 * 32-bit registry view, a 64-bit build the 64-bit one.
 *
 * Argument: "listed" (the class is in both categories, each described) or
 * "unlisted" (in neither). Exit status 0 when every check passed.
 */
#define COBJMACROS
#include <windows.h>

#include <comcat.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "common/opc_da.h"

#include "tests/fixtures/c_checks.h"

static const CLSID kServerClsid = {
    0x7FDC8B04, 0xA376, 0x4C5F, {0x89, 0xA7, 0x2B, 0x94, 0xB4, 0xD9, 0x5E, 0xAA}};

/* Whether the enumeration of `catid`'s classes names the server. */
static int Lists(ICatInformation *info, const GUID *catid)
{
    IEnumCLSID *classes = NULL;
    CATID wanted = *catid;
    CHECK_HR(ICatInformation_EnumClassesOfCategories(info, 1, &wanted, 0, NULL, &classes), S_OK);
    if (classes == NULL) {
        return 0;
    }
    int found = 0;
    CLSID clsid;
    ULONG fetched = 0;
    while (IEnumGUID_Next(classes, 1, &clsid, &fetched) == S_OK && fetched == 1) {
        found |= IsEqualCLSID(&clsid, &kServerClsid);
    }
    IEnumGUID_Release(classes);
    return found;
}

int main(int argc, char **argv)
{
    int listed = argc == 2 && strcmp(argv[1], "listed") == 0;
    if (argc != 2 || (!listed && strcmp(argv[1], "unlisted") != 0)) {
        fprintf(stderr, "usage: %s listed|unlisted\n", argv[0]);
        return 2;
    }
    CHECK_HR(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    ICatInformation *info = NULL;
    CHECK_HR(CoCreateInstance(&CLSID_StdComponentCategoriesMgr, NULL, CLSCTX_INPROC_SERVER,
                              &IID_ICatInformation, (void **)&info),
             S_OK);
    if (info == NULL) {
        return 1;
    }
    const struct {
        const GUID *catid;
        const wchar_t *description;
    } categories[] = {
        {&CATID_OPCDAServer10, L"OPC Data Access Servers Version 1.0"},
        {&CATID_OPCDAServer20, L"OPC Data Access Servers Version 2.0"},
    };
    for (int i = 0; i < 2; ++i) {
        CHECK(Lists(info, categories[i].catid) == listed);
        if (listed) {
            LPWSTR text = NULL;
            CATID catid = *categories[i].catid;
            CHECK_HR(ICatInformation_GetCategoryDesc(info, &catid, 0x409, &text), S_OK);
            CHECK(text != NULL && wcscmp(text, categories[i].description) == 0);
            CoTaskMemFree(text);
        }
    }
    ICatInformation_Release(info);
    CoUninitialize();
    return atomic_load(&failures) == 0 ? 0 : 1;
}
