"""Writes the header that lists every message, service and action type of the given interface packages for the
round-trip test: an include per type and a X(type) entry per C++ type."""
import pathlib
import re
import sys


def snake(name):
    # rosidl's conversion of an interface name to its header name
    name = re.sub('(.)([A-Z][a-z]+)', r'\1_\2', name)
    return re.sub('([a-z0-9])([A-Z])', r'\1_\2', name).lower()


out, packages = sys.argv[1], sys.argv[2:]
includes, entries = [], []
for argument in packages:
    package, share = argument.split('=', 1)
    for kind, parts in (('msg', ['']), ('srv', ['::Request', '::Response']),
                        ('action', ['::Goal', '::Result', '::Feedback'])):
        for path in sorted(pathlib.Path(share, kind).glob('*.' + kind)):
            includes.append('#include "%s/%s/%s.hpp"' % (package, kind, snake(path.stem)))
            for part in parts:
                entries.append('  X(%s::%s::%s%s)' % (package, kind, path.stem, part))
pathlib.Path(out).parent.mkdir(parents=True, exist_ok=True)
pathlib.Path(out).write_text(
    '\n'.join(includes) + '\n\n#define ROUND_TRIP_TYPES(X) \\\n' + ' \\\n'.join(entries) + '\n')
