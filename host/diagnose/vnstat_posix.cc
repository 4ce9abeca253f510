// The days of a vnStat database, read with Debian's SQLite library. The
// library is loaded here, when a database is imported, rather than by the
// program's start: every view starts the same program, and loading SQLite
// there would cost each of them more than the view's own work.
#include <dlfcn.h>
#include <sqlite3.h>

#include <map>
#include <memory>

#include "host/common/format.h"
#include "host/diagnose/import.h"
#include "store/compare_day.h"

namespace wanmeter::host {

namespace {

// The functions of SQLite that the import calls.
struct Sqlite {
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_errstr) errstr;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_step) step;
  decltype(&::sqlite3_column_type) column_type;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
};

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// SQLite, loaded once; null after saying why in `*error` when the library
// or one of its functions is missing.
const Sqlite* LoadSqlite(std::string* error) {
  static Sqlite sqlite{};
  static const std::string failure = [] {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      return "cannot load SQLite (libsqlite3.so.0), which reads a vnStat database: " +
             std::string(why != nullptr ? why : "not found");
    }
    Sqlite& s = sqlite;
    const bool found = Find(library, "sqlite3_open_v2", &s.open_v2) && Find(library, "sqlite3_close", &s.close) &&
                       Find(library, "sqlite3_errmsg", &s.errmsg) && Find(library, "sqlite3_errstr", &s.errstr) &&
                       Find(library, "sqlite3_busy_timeout", &s.busy_timeout) &&
                       Find(library, "sqlite3_prepare_v2", &s.prepare_v2) &&
                       Find(library, "sqlite3_finalize", &s.finalize) &&
                       Find(library, "sqlite3_bind_int64", &s.bind_int64) && Find(library, "sqlite3_step", &s.step) &&
                       Find(library, "sqlite3_column_type", &s.column_type) &&
                       Find(library, "sqlite3_column_int64", &s.column_int64) &&
                       Find(library, "sqlite3_column_text", &s.column_text);
    return found ? std::string() : std::string("the SQLite library (libsqlite3.so.0) lacks a function the import calls");
  }();
  if (!failure.empty()) {
    *error = failure;
    return nullptr;
  }
  return &sqlite;
}

struct CloseDatabase {
  const Sqlite* lib;
  void operator()(sqlite3* db) const { lib->close(db); }
};
struct Finalize {
  const Sqlite* lib;
  void operator()(sqlite3_stmt* statement) const { lib->finalize(statement); }
};

std::string Text(const Sqlite* lib, sqlite3_stmt* statement, int column) {
  const unsigned char* text = lib->column_text(statement, column);
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

}  // namespace

Result<std::vector<DayUsageRecord>> ReadVnstatDays(const std::string& path, const std::string& interface,
                                                   const SYSTEMTIME& today, bool* today_left_out) {
  *today_left_out = false;
  const std::string shown = EscapeForDisplay(path);
  std::string unloaded;
  const Sqlite* lib = LoadSqlite(&unloaded);
  if (lib == nullptr) return Error{unloaded};
  sqlite3* opened = nullptr;
  // Read-only, and never made: a path with no database is an error, not a
  // new empty file.
  const int status = lib->open_v2(path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(opened, CloseDatabase{lib});
  if (status != SQLITE_OK) {
    return Error{"cannot open the vnStat database " + shown + ": " +
                 (db ? lib->errmsg(db.get()) : lib->errstr(status))};
  }
  lib->busy_timeout(db.get(), 2000);  // vnstatd writing its cache
  auto prepare = [&](const char* sql, std::unique_ptr<sqlite3_stmt, Finalize>* statement) -> Result<> {
    sqlite3_stmt* made = nullptr;
    if (lib->prepare_v2(db.get(), sql, -1, &made, nullptr) != SQLITE_OK) {
      return Error{shown + " is no vnStat database of days: " + lib->errmsg(db.get())};
    }
    statement->reset(made);
    return {};
  };
  std::unique_ptr<sqlite3_stmt, Finalize> names(nullptr, Finalize{lib});
  if (Result<> made = prepare("SELECT id, name FROM interface ORDER BY name", &names); !made) return Error{made.error()};
  std::int64_t id = -1;
  std::string known;
  int step = 0;
  while ((step = lib->step(names.get())) == SQLITE_ROW) {
    const std::string name = Text(lib, names.get(), 1);
    if (name == interface) id = lib->column_int64(names.get(), 0);
    known += (known.empty() ? "" : ", ") + EscapeForDisplay(name);
  }
  if (step != SQLITE_DONE) return Error{"cannot read " + shown + ": " + lib->errmsg(db.get())};
  if (id < 0) {
    return Error{shown + " has no interface " + EscapeForDisplay(interface) + "; " +
                 (known.empty() ? std::string("it has none") : "it has " + known)};
  }
  std::unique_ptr<sqlite3_stmt, Finalize> rows(nullptr, Finalize{lib});
  if (Result<> made = prepare("SELECT id, date, rx, tx FROM day WHERE interface = ?1 ORDER BY date", &rows); !made) {
    return Error{made.error()};
  }
  lib->bind_int64(rows.get(), 1, id);
  std::vector<DayUsageRecord> days;
  std::map<std::string, std::int64_t> seen;
  while ((step = lib->step(rows.get())) == SQLITE_ROW) {
    const std::int64_t row = lib->column_int64(rows.get(), 0);
    const std::string date_text = Text(lib, rows.get(), 1);
    const std::string where = shown + ": day row " + std::to_string(row) + ": ";
    SYSTEMTIME date{};
    // A day's date, with a time of day after it if the database keeps one.
    const std::string day_text = date_text.substr(0, 10);
    if ((date_text.size() > 10 && date_text[10] != ' ' && date_text[10] != 'T') || !ParseDate(day_text, &date)) {
      return Error{where + "not a date (YYYY-MM-DD) that names a real day: " + EscapeForDisplay(date_text)};
    }
    if (lib->column_type(rows.get(), 2) != SQLITE_INTEGER || lib->column_type(rows.get(), 3) != SQLITE_INTEGER ||
        lib->column_int64(rows.get(), 2) < 0 || lib->column_int64(rows.get(), 3) < 0) {
      return Error{where + day_text + ": rx and tx are whole numbers of bytes from 0"};
    }
    const int order = CompareDay(date, today);
    if (order > 0) {
      return Error{where + day_text + " is after today, " + FormatDate(today) +
                   "; no day after today has traffic yet"};
    }
    if (auto [at, fresh] = seen.emplace(day_text, row); !fresh) {
      return Error{where + day_text + " is listed twice, also in row " + std::to_string(at->second)};
    }
    if (order == 0) {
      *today_left_out = true;
      continue;
    }
    DayUsageRecord record{};
    record.size = kDayUsageRecordSize;
    record.date.wYear = date.wYear;
    record.date.wMonth = date.wMonth;
    record.date.wDay = date.wDay;
    record.bytes_received = static_cast<std::uint64_t>(lib->column_int64(rows.get(), 2));
    record.bytes_sent = static_cast<std::uint64_t>(lib->column_int64(rows.get(), 3));
    days.push_back(record);
  }
  if (step != SQLITE_DONE) return Error{"cannot read " + shown + ": " + lib->errmsg(db.get())};
  return days;
}

}  // namespace wanmeter::host
