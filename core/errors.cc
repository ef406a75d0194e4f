/*
 * Gives each kind of error its Chinese message, with the stored detail added for the kinds that
 * use it.
 */
#include "quillory/errors.h"

namespace quillory {

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Crypto:
      return "加密错误: " + detail_;
    case Kind::Database:
      return "数据库错误: " + detail_;
    case Kind::Serialization:
      return "序列化错误: " + detail_;
    case Kind::MasterPasswordNotSet:
      return "主密码未设置";
    case Kind::InvalidMasterPassword:
      return "主密码错误";
    case Kind::Locked:
      return "应用已锁定";
    case Kind::NotFound:
      return "未找到记录: " + detail_;
    case Kind::CannotRenew:
      return "无法续费: " + detail_;
    case Kind::BoughtOnce:
      return "一次性购买无需续费";
    case Kind::CannotUndo:
      return "无法撤销续费: " + detail_;
    case Kind::CannotRecordPast:
      return "无法补记以往的付款: " + detail_;
    case Kind::ImportRefused:
      // The detail is the whole message here, without a prefix.
      return detail_;
  }
  // Covers a value that no case names, which would otherwise leave the function without a return.
  return detail_;
}

}  // namespace quillory
