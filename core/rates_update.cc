// Updating the stored rates from the network.
#include "quillory/db.h"
#include "quillory/rates.h"

namespace quillory::rates {

Result<Imported, std::string> update(Database&) {
  return fail(std::string("汇率更新失败: not built yet"));
}

}  // namespace quillory::rates
