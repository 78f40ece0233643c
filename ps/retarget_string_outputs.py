#!/usr/bin/env python3
"""Fixes one pattern in a proxy file that widl writes with -Oif.

For an [out] pointer to a string pointer (`[out, string] LPWSTR *p`), widl
gives the parameter the type offset of the string pointer itself (LPWSTR)
instead of that of the reference pointer to it (LPWSTR *), which stands four
bytes before it in the type format string. The NDR engine then marshals the
stub's slot as if it were the string and the client's argument as if it were
the string pointer: the client never gets its text. MIDL writes the offset of
the reference pointer, and so does widl for every other pointer-to-pointer
output; this turns the string case into the same form.

Usage: retarget_string_outputs.py INPUT OUTPUT
"""
import re
import sys

OUT_PARAM = re.compile(
    r'(NdrFcShort\(0x2013\),\t/\* flags: must size, must free, out, srv size=8 \*/\n'
    r'\s*NdrFcShort\(0x[0-9a-f]+\),\t/\* stack offset = \d+ \*/\n\s*)'
    r'NdrFcShort\(0x[0-9a-f]+\),\t/\* type offset = (\d+) \*/')
TYPE_LABEL = re.compile(r'^/\* (\d+) \(([^)]*)\) \*/$', re.M)


def main(source, target):
    with open(source, encoding='utf-8') as f:
        text = f.read()
    labels = {int(m.group(1)): m.group(2) for m in TYPE_LABEL.finditer(text)}

    def retarget(match):
        offset = int(match.group(2))
        if labels.get(offset) == 'LPWSTR' and labels.get(offset - 4) == 'LPWSTR *':
            offset -= 4
            return match.group(1) + 'NdrFcShort(0x%x),\t/* type offset = %d */' % (offset, offset)
        return match.group(0)

    text = OUT_PARAM.sub(retarget, text)
    with open(target, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
