# A straightforward reading of the scoring rules, in plain R, that the package
# is compared against.

# Rounds doubles to the nearest single-precision value.
f32 <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4), "double", size = 4, n = length(x))
}

wrap32 <- function(x) ((x + 2^31) %% 2^32) - 2^31

# 0-based window of frame starts, c(lower, upper); empty when upper < lower.
ref_window <- function(anchor, len, nrow) {
  lower <- max(0, wrap32(anchor + 1 - nrow))
  last <- wrap32(len - nrow)
  upper <- if (anchor == 0) last else wrap32(len - 1 - anchor)
  c(lower, min(upper, last))
}

# First byte of each column label (NA label reads "NA"; "" scores nothing).
ref_label_bytes <- function(m) {
  labels <- colnames(m)
  if (is.null(labels)) return(rep(NA_integer_, ncol(m)))
  labels[is.na(labels)] <- "NA"
  vapply(labels, function(l) as.integer(charToRaw(l))[1], integer(1), USE.NAMES = FALSE)
}

# Scores of the frames starting at `starts` (0-based) of `bytes`.
ref_frame_scores <- function(m, bytes, starts) {
  label <- ref_label_bytes(m)
  acc <- numeric(length(starts))
  for (i in seq_len(nrow(m))) {
    letter <- bytes[starts + i]
    for (j in seq_len(ncol(m))) {
      hit <- !is.na(label[j]) & letter == label[j]
      acc[hit] <- f32(acc[hit] + m[i, j])
    }
  }
  acc
}

# The best frame: first strictly greater score, starting from -Inf.
ref_best <- function(scores) {
  best <- -Inf
  at <- NA_integer_
  for (k in seq_along(scores)) {
    if (!is.nan(scores[k]) && scores[k] > best) {
      best <- scores[k]
      at <- k
    }
  }
  list(score = best, at = at)
}

ref_score_sequence <- function(m, seqs, anchor = 0L, baseline = 0, seqIds = names(seqs)) {
  if (is.null(seqIds)) seqIds <- as.character(seq_along(seqs))
  seqs <- as.character(seqs)
  n <- length(seqs)
  out <- data.frame(score = numeric(n), scoreNorm = numeric(n), index = integer(n),
                    seq = character(n), seqId = character(n))
  b <- f32(baseline)
  for (s in seq_len(n)) {
    text <- if (is.na(seqs[s])) "NA" else seqs[s]
    bytes <- as.integer(charToRaw(text))
    w <- ref_window(anchor, length(bytes), nrow(m))
    if (w[2] < w[1]) stop("upper value must be greater than lower value")
    starts <- seq(w[1], w[2])
    best <- ref_best(ref_frame_scores(m, bytes, starts))
    out$score[s] <- best$score
    out$scoreNorm[s] <- (2^best$score - 2^b) / 2^b
    if (is.na(best$at)) {
      out$index[s] <- 1L
    } else {
      start <- starts[best$at]
      out$index[s] <- as.integer(start + 1)
      out$seq[s] <- rawToChar(as.raw(bytes[start + seq_len(nrow(m))]))
    }
    out$seqId[s] <- if (s <= length(seqIds)) seqIds[s] else NA_character_
  }
  out
}

# Same values to the bit, signed zeros included, and the same NA pattern.
expect_same_result <- function(actual, expected) {
  expect_identical(names(actual), names(expected))
  expect_true(identical(actual$score, expected$score, num.eq = FALSE),
              info = "score differs in at least one bit")
  expect_identical(is.nan(actual$scoreNorm), is.nan(expected$scoreNorm))
  expect_identical(actual$scoreNorm, expected$scoreNorm)
  expect_identical(actual$index, expected$index)
  expect_identical(actual$seq, expected$seq)
  expect_identical(actual$seqId, expected$seqId)
}

# The worked example: columns A, C, G, T; rows 1, 2, 3, 4 and 10, 20, 30, 40.
acgt_matrix <- function() {
  rbind(c(A = 1, C = 2, G = 3, T = 4), c(10, 20, 30, 40))
}

# Value of `expr` and the messages of the warnings it raised, in order.
collect_warnings <- function(expr) {
  messages <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# A random matrix over `labels`, with the weights where a slip shows: ties
# (small integers), NaN, infinities, tiny negatives (signed zeros) and values
# that round differently in single precision.
random_matrix <- function(nrow, labels) {
  pool <- list(
    function(n) round(rnorm(n), 1),
    function(n) sample(-2:2, n, replace = TRUE),
    function(n) sample(c(0.1, 0.2, 0.3, 1e-8, -1e-300, 3e38), n, replace = TRUE),
    function(n) sample(c(1, -1, NaN, Inf, -Inf, 0), n, replace = TRUE, prob = c(4, 4, 1, 1, 1, 4))
  )
  values <- pool[[sample(length(pool), 1)]](nrow * length(labels))
  matrix(values, nrow, length(labels), dimnames = list(NULL, labels))
}
