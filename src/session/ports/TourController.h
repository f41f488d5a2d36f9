#pragma once
// The editor's guided tour as the session holds it.
namespace tremvalo {

class TourController {
 public:
  virtual ~TourController() = default;
};

}  // namespace tremvalo
