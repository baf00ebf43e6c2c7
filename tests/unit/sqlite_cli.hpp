#pragma once
// What the sqlite3 program prints for `sql` on `file`: an independent view of the database.
#include <cstdio>
#include <string>

inline std::string sqlite3_cli(const std::string& file, const std::string& sql) {
    std::string cmd = "sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
