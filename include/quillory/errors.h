#pragma once

#include <string>
#include <utility>

#include "quillory/result.h"

namespace quillory {

// The core's one error type. Only its display text ever leaves the core.
class AppError {
 public:
  enum class Kind {
    Crypto,
    Database,
    Serialization,
    MasterPasswordNotSet,
    InvalidMasterPassword,
    Locked,
    NotFound,
    // A record whose stored date or cycle cannot be renewed: a problem of the
    // data, not of the store.
    CannotRenew,
    // A record bought once: it has no next cycle to renew into.
    BoughtOnce,
    // A renewal that cannot be undone: the record changed since.
    CannotUndo,
    // Past bills that cannot be filled in.
    CannotRecordPast,
    // An import the file's own content refuses (a row of a record that is
    // neither in the file nor stored): the detail is the whole text.
    ImportRefused,
  };

  static AppError crypto(std::string detail) { return {Kind::Crypto, std::move(detail)}; }
  static AppError database(std::string detail) { return {Kind::Database, std::move(detail)}; }
  static AppError serialization(std::string detail) {
    return {Kind::Serialization, std::move(detail)};
  }
  static AppError master_password_not_set() { return {Kind::MasterPasswordNotSet, {}}; }
  static AppError invalid_master_password() { return {Kind::InvalidMasterPassword, {}}; }
  static AppError locked() { return {Kind::Locked, {}}; }
  static AppError not_found(std::string detail) { return {Kind::NotFound, std::move(detail)}; }
  static AppError import_refused(std::string text) {
    return {Kind::ImportRefused, std::move(text)};
  }
  static AppError cannot_renew(std::string reason) {
    return {Kind::CannotRenew, std::move(reason)};
  }
  static AppError bought_once() { return {Kind::BoughtOnce, {}}; }
  static AppError cannot_undo(std::string reason) { return {Kind::CannotUndo, std::move(reason)}; }
  static AppError cannot_record_past(std::string reason) {
    return {Kind::CannotRecordPast, std::move(reason)};
  }

  Kind kind() const { return kind_; }
  // The payload's own text; empty for the variants without one.
  const std::string& detail() const { return detail_; }
  // The text shown to the user, e.g. "加密错误: 解密失败: ...".
  std::string display() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

template <typename T>
using AppResult = Result<T, AppError>;
using Status = Result<void, AppError>;

}  // namespace quillory
