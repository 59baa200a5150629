/*
 * Wraps the SQLite C API in owning classes. SqliteDatabase opens and closes a connection, and
 * SqliteStatement prepares a query on that connection's handle, steps through rows, reads columns
 * and finalizes itself in its destructor. Each checked call that fails throws SqliteError with a
 * fixed message and the result code. A statement holds only the raw handle, so its database must
 * outlive it.
 */
#include "dff/sqlite_database.h"

namespace dff {

SqliteDatabase::SqliteDatabase(const std::string& path, int flags, const char* failure) {
  int rc = ::sqlite3_open_v2(path.c_str(), &_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    ::sqlite3_close(_db);
    _db = nullptr;
    throw SqliteError(failure, rc);
  }
  ::sqlite3_extended_result_codes(_db, 1);
}

SqliteDatabase::~SqliteDatabase() { ::sqlite3_close(_db); }

void SqliteDatabase::execute(const char* sql) {
  int rc = ::sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError("Failed to run query", rc);
}

SqliteStatement::SqliteStatement(const SqliteDatabase& db, const char* sql) : _db(db.get()) {
  // A length of -1 reads the SQL up to its terminating NUL.
  int rc = ::sqlite3_prepare_v2(_db, sql, -1, &_stmt, nullptr);
  if (rc != SQLITE_OK) throw SqliteError("Failed to prepare query", rc);
}

SqliteStatement::~SqliteStatement() { ::sqlite3_finalize(_stmt); }

bool SqliteStatement::step() {
  int rc = ::sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError("Failed to read DB", rc);
}

// Bindings are cleared too, so a rerun starts with every parameter NULL.
void SqliteStatement::reset() {
  ::sqlite3_reset(_stmt);
  ::sqlite3_clear_bindings(_stmt);
}

void SqliteStatement::bind(int index, std::int64_t value) { ::sqlite3_bind_int64(_stmt, index, value); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `blob` need not outlive the call.
void SqliteStatement::bind(int index, std::string_view blob) {
  ::sqlite3_bind_blob64(_stmt, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index) { ::sqlite3_bind_null(_stmt, index); }

std::optional<std::string> SqliteStatement::text(int column) const {
  if (isNull(column)) return std::nullopt;
  // column_text is called before column_bytes so that the length counts the converted text. A null
  // pointer from an empty value becomes an empty string.
  auto* bytes = reinterpret_cast<const char*>(::sqlite3_column_text(_stmt, column));
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(::sqlite3_column_bytes(_stmt, column)));
}

std::string_view SqliteStatement::blobView(int column) const {
  const void* bytes = ::sqlite3_column_blob(_stmt, column);
  // A NULL blob and an empty blob both give an empty view. The view lasts only until the next
  // step, reset or finalize.
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(::sqlite3_column_bytes(_stmt, column))};
}

std::string SqliteStatement::blob(int column) const {
  const void* bytes = ::sqlite3_column_blob(_stmt, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(::sqlite3_column_bytes(_stmt, column)))
               : std::string();
}

}  // namespace dff
