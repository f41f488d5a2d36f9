#pragma once
// The batch queue as the session holds it.
namespace tremvalo {

class BatchController {
 public:
  virtual ~BatchController() = default;
};

}  // namespace tremvalo
