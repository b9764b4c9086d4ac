#pragma once

#include <stdexcept>
#include <string>

namespace moranda {

// A refusal the user must read: the message is the final French sentence, shown as it stands.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

// The acting user's role does not allow the operation.
class PermissionError : public UserError {
public:
    PermissionError()
        : UserError("Vous n'avez pas les droits pour cette action.")
    {
    }
    explicit PermissionError(const std::string& message)
        : UserError(message)
    {
    }
};

// The operation names a record that does not exist.
class NotFoundError : public UserError {
public:
    using UserError::UserError;
};

// The operation is refused by the state of the data (append-only table, closed day ...).
class StateError : public UserError {
public:
    using UserError::UserError;
};

// A stored or received value cannot be encoded or decoded (keys, backup values).
class CodecError : public UserError {
public:
    using UserError::UserError;
};

// The database cannot be opened, read or written (corrupt file, no permission, disk full).
class StorageError : public UserError {
public:
    using UserError::UserError;
};

}
