// The message text of the exception being handled: the words the log uses for the data layer's
// own errors.
#include "sync/error_text.h"

#include <exception>
#include <string_view>

#include "db/odbc/transaction.h"

namespace ortanvel {
namespace {

constexpr std::string_view kLeftOpenPrefix = "Transação Deixada Aberta (@@TRANCOUNT = ";
constexpr std::string_view kLeftOpenSuffix = "), Desfeita";
constexpr std::string_view kEndedPrefix =
    "Transação Encerrada por COMMIT ou ROLLBACK da Própria Instrução (@@TRANCOUNT = ";
constexpr std::string_view kEndedSuffix = "), Desfeita";
constexpr std::string_view kLinkLost =
    "Conexão Perdida Durante a Transação, Desfeita pelo Servidor";

std::string CountMessage(std::string_view prefix, int count, std::string_view suffix) {
  return std::string(prefix) + std::to_string(count) + std::string(suffix);
}

}  // namespace

namespace {

std::string MessageText() {
  const std::exception_ptr error = std::current_exception();
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const TransactionLeftOpen& e) {
    if (e.ended()) return CountMessage(kEndedPrefix, e.count(), kEndedSuffix);
    return CountMessage(kLeftOpenPrefix, e.count(), kLeftOpenSuffix);
  } catch (const TransactionLinkLost&) {
    return std::string(kLinkLost);
  } catch (const std::nested_exception& e) {
    // A failure wrapping the one that caused it: worded as its cause.
    if (e.nested_ptr()) {
      try {
        e.rethrow_nested();
      } catch (...) {
        return MessageText();
      }
    }
    if (const auto* plain = dynamic_cast<const std::exception*>(&e)) return plain->what();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

ServerMessage CurrentExceptionMessage() { return ServerMessage(MessageText()); }

}  // namespace ortanvel
