#!/usr/bin/env python3
"""The installer's guide (docs/INSTALL.md) against what it describes:
- the grants of the station's login (packaging/sql/pickup-login.sql) are
  exactly the rights the TDS test server enforces, under which the station's
  SQL Server tests run, and the guide's table of them says the same;
- every settings key the guide writes is one the station knows;
- every file of /usr/share/doc/pickup-station/ the guide names is installed
  there by the package.

    check_install_guide.py --source-dir SRC"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True


def grants(sql):
    select, update = set(), {}
    for m in re.finditer(r"^GRANT SELECT ON dbo\.(\w+) TO \[pickup\.desk\];", sql, re.M):
        select.add(m.group(1).lower())
    for m in re.finditer(r"^GRANT UPDATE \(([^)]*)\) ON dbo\.(\w+) TO \[pickup\.desk\];", sql, re.M):
        update[m.group(2).lower()] = {c.strip().lower() for c in m.group(1).split(",")}
    other = [l for l in sql.splitlines() if l.startswith("GRANT") and not re.match(r"GRANT (SELECT|UPDATE) ", l)]
    return select, update, other


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    src = args.source_dir
    sys.path.insert(0, os.path.join(src, "tests", "tds"))
    import tds_server  # noqa: E402

    failures = []
    with open(os.path.join(src, "docs", "INSTALL.md"), encoding="utf-8") as f:
        guide = f.read()
    with open(os.path.join(src, "packaging", "sql", "pickup-login.sql"), encoding="utf-8") as f:
        select, update, other = grants(f.read())

    if select != tds_server.PICKUP_SELECT:
        failures.append(f"pickup-login.sql grants SELECT on {sorted(select)}, the test server "
                        f"{sorted(tds_server.PICKUP_SELECT)}")
    if update != tds_server.PICKUP_UPDATE:
        failures.append(f"pickup-login.sql grants UPDATE {update}, the test server {tds_server.PICKUP_UPDATE}")
    if other:
        failures.append(f"pickup-login.sql grants more: {other}")
    # The guide's table of rights names every table and column granted.
    table = guide[guide.index("| right | on |"):]
    table = table[:table.index("\n\n")]
    for name in sorted(select) + sorted({c for cols in update.values() for c in cols}):
        if name not in table.lower():
            failures.append(f"the guide's table of rights does not name {name}")

    # Settings keys written in the guide's ini blocks.
    with open(os.path.join(src, "src", "desk", "Settings.cpp"), encoding="utf-8") as f:
        known = set(re.findall(r'\{"(\w+/\w+)",', f.read()))
    for block in re.findall(r"```ini\n(.*?)```", guide, re.S):
        section = ""
        for line in block.splitlines():
            if re.match(r"^\[(\w+)\]$", line):
                section = line[1:-1]
            elif "=" in line and not line.startswith((";", "#")):
                key = f"{section}/{line.split('=', 1)[0].strip()}"
                if key not in known:
                    failures.append(f"the guide writes {key}, which the station does not know")

    # Files the guide sends the reader to in the package's doc folder.
    with open(os.path.join(src, "packaging", "CMakeLists.txt"), encoding="utf-8") as f:
        packaging = f.read()
    for name in set(re.findall(r"/usr/share/doc/pickup-station/([\w.-]+)", guide)):
        if name not in packaging:
            failures.append(f"the guide names /usr/share/doc/pickup-station/{name}, which the package lacks")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
