# Conditions of the layer over scoreSequence(): every error is a classed
# condition ("qorvan_error") whose message names the argument and the
# offending element, raised with the call the user typed; and the labels that
# name a matrix, a sequence or a letter in those messages.

# Every condition class the package signals beyond its base classes, with
# the type of condition it is: an error inherits "qorvan_error", a warning
# "qorvan_warning", a message "qorvan_message". A new class is a new entry
# here; qorvan_condition() refuses one that is not.
condition_classes <- c(
  qorvan_too_short = "error",           # a sequence too short for a matrix
  qorvan_motif_file_error = "error",    # a motif file that cannot be read
  qorvan_reference_mismatch = "error",  # reference scores that do not fit the call
  qorvan_redo_mismatch = "error",       # a BPREDO result of another call
  qorvan_task_error = "error",          # a task, or the run of tasks, that failed
  qorvan_lost_worker = "error",         # a task whose worker or job was lost
  qorvan_job_build = "error",           # a job that loaded another build of the package
  qorvan_ref_mismatch = "error",        # variants whose REF differs from the genome
  qorvan_ref_dropped = "warning",       # such variants left out
  qorvan_auto_counts = "message"        # type = "auto" read counts
)

# A condition of `type` ("error", "warning" or "message") with the classes
# c(subclass, "qorvan_<type>", also, type, "condition"): `subclass` from
# condition_classes, `also` classes of another package the condition answers
# to as well (BiocParallel's "bperror" for a failed task's result). Fields in
# `...` (such as `parent`) are kept in the condition.
qorvan_condition <- function(type = c("error", "warning", "message"), message, call = NULL,
                             subclass = NULL, ..., also = NULL) {
  type <- match.arg(type)
  unknown <- subclass[!subclass %in% names(condition_classes) |
                        condition_classes[subclass] != type]
  if (length(unknown)) {
    stop(sprintf("\"%s\" is not listed in condition_classes as a class of type \"%s\".",
                 unknown[1], type), call. = FALSE)
  }
  structure(class = c(subclass, paste0("qorvan_", type), also, type, "condition"),
            list(message = as.character(message), call = call, ...))
}

abort <- function(message, call = NULL, class = NULL, ...) {
  stop(qorvan_condition("error", message, call, class, ...))
}

warn <- function(message, call = NULL, class = NULL) {
  warning(qorvan_condition("warning", message, call, class))
}

inform <- function(message, class = NULL) {
  message(qorvan_condition("message", paste0(message, "\n"), NULL, class))
}

# The result of a task whose worker or job was lost, or that was not run.
lost_worker_error <- function(why) {
  qorvan_condition("error", why, NULL, "qorvan_lost_worker", also = "bperror")
}

# A caught error kept as the failed result of a task: BiocParallel's
# "bperror" marks it so, and an error of the package's own keeps its classes.
as_task_result_error <- function(e) {
  own <- setdiff(class(e), c("error", "condition", "bperror"))
  class(e) <- unique(c(own, "qorvan_error", "bperror", "error", "condition"))
  e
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

# A feature that needs a package of the Suggests refuses to run without it.
need_package <- function(pkg, what, call) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    abort(sprintf("%s needs the %s package: install it (Bioconductor).", what, pkg), call)
  }
}
