# Conditions of the layer over scoreSequence(): every error is a classed
# condition ("qorvan_error") whose message names the argument and the
# offending element, raised with the call the user typed; and the labels that
# name a matrix, a sequence or a letter in those messages.

abort <- function(message, call = NULL, class = NULL, ...) {
  stop(errorCondition(message, ..., class = c(class, "qorvan_error"), call = call))
}

warn <- function(message, call = NULL, class = NULL) {
  warning(warningCondition(message, class = c(class, "qorvan_warning"), call = call))
}

inform <- function(message, class = NULL) {
  message(structure(class = c(class, "qorvan_message", "message", "condition"),
                    list(message = paste0(message, "\n"), call = NULL)))
}

# `matrices[[3]]` ("CK2"), or `matrices[[3]]` ("CK2", 15 rows) with `rows`.
matrix_label <- function(k, name, rows = NULL) {
  name <- show_text(name)
  if (is.null(rows)) return(sprintf("`matrices[[%d]]` (\"%s\")", k, name))
  sprintf("`matrices[[%d]]` (\"%s\", %d row%s)", k, name, rows, if (rows == 1) "" else "s")
}

# `seqs[[17]]` ("site17", 12 letters)
seq_label <- function(i, id, len) {
  what <- if (is.na(len)) "NA" else sprintf("%s letter%s", format_count(len),
                                            if (len == 1) "" else "s")
  sprintf("`seqs[[%d]]` (\"%s\", %s)", i, show_text(id), what)
}

# Text for a message, with the bytes that are not valid UTF-8 escaped
# ("\xe9CGT"), so that a message is itself valid text.
show_text <- function(x) {
  x <- as.character(x)
  bad <- !is.na(x) & !validUTF8(x)
  x[bad] <- encodeString(x[bad])
  x
}

format_count <- function(x) formatC(x, format = "d", big.mark = ",")

# Shows a byte as itself when printable, else as its code.
show_letter <- function(byte) {
  ifelse(byte >= 32 & byte < 127,
         sprintf("\"%s\"", vapply(as.raw(byte), rawToChar, character(1))),
         sprintf("byte 0x%02X", byte))
}

describe_type <- function(x) {
  if (is.null(x)) return("NULL")
  cls <- class(x)
  if (is.object(x)) return(sprintf("an object of class \"%s\"", show_text(cls[1])))
  sprintf("a %s", typeof(x))
}

`%||%` <- function(x, y) if (is.null(x)) y else x
