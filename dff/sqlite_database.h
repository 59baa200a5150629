// A thin owner of an SQLite connection and its statements, for the photo-library
// reader and the hash cache. Query texts are fixed; values are bound, never pasted.
// Failures throw SqliteError with SQLite's result code, so a caller can tell a
// corrupt file from a busy one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dff {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  // The primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_BUSY, ...).
  int primary() const { return code & 0xff; }
  bool corrupt() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }
  int code;
};

class SqliteDatabase {
 public:
  // `flags` as for sqlite3_open_v2; `failure` is the text thrown when it cannot open.
  SqliteDatabase(const std::string& path, int flags, const char* failure);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  sqlite3* get() const { return _db; }
  // Runs statements that return no rows.
  void execute(const char* sql);

 private:
  sqlite3* _db = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(const SqliteDatabase& db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // True while there is a row; throws on an error (a corrupt file, a lock held too long).
  bool step();
  // Ready to run again, with new values.
  void reset();
  void bind(int index, std::int64_t value);
  void bind(int index, std::string_view blob);  // as a blob
  void bindNull(int index);

  bool isNull(int column) const { return ::sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
  std::optional<std::string> text(int column) const;
  std::string blob(int column) const;
  // The blob's bytes, valid until the statement steps or is reset.
  std::string_view blobView(int column) const;
  std::int64_t integer(int column) const { return ::sqlite3_column_int64(_stmt, column); }

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
};

}  // namespace dff
