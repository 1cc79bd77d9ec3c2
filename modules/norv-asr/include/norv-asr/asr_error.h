// Errors of the speech engines, as values.
#pragma once

#include <string>
#include <utility>

namespace norv {

class AsrError {
public:
    enum class Kind { ModelNotDownloaded, ModelLoadFailed, Cancelled };

    static AsrError model_not_downloaded(std::string model) {
        return AsrError(Kind::ModelNotDownloaded, std::move(model));
    }
    static AsrError model_load_failed(std::string model) {
        return AsrError(Kind::ModelLoadFailed, std::move(model));
    }
    static AsrError cancelled() { return AsrError(Kind::Cancelled, {}); }

    Kind kind() const { return kind_; }
    // The model's display name, for the model variants.
    const std::string& model() const { return model_; }
    std::string message() const;

    friend bool operator==(const AsrError&, const AsrError&) = default;

private:
    AsrError(Kind kind, std::string model) : kind_(kind), model_(std::move(model)) {}

    Kind kind_;
    std::string model_;
};

}  // namespace norv
