# Plain references for the kinase features: windows cut letter by letter, and
# enrichment counts and tests from fisher.test() kinase by kinase.

# Every site of `proteins`, one letter at a time.
ref_sites <- function(proteins, residues = c("S", "T", "Y"), flank = 7) {
  rows <- list()
  for (k in seq_along(proteins)) {
    letters_of <- strsplit(proteins[[k]], "")[[1]]
    for (i in seq_along(letters_of)) {
      if (!toupper(letters_of[i]) %in% residues) next
      window <- character(0)
      for (j in (i - flank):(i + flank)) {
        window <- c(window, if (j < 1 || j > length(letters_of)) "_" else letters_of[j])
      }
      rows[[length(rows) + 1]] <- data.frame(
        id = paste0(names(proteins)[k], "_", toupper(letters_of[i]), i),
        protein = names(proteins)[k], position = i, residue = letters_of[i],
        window = paste(window, collapse = ""), stringsAsFactors = FALSE)
    }
  }
  if (!length(rows)) {
    return(data.frame(id = character(0), protein = character(0), position = integer(0),
                      residue = character(0), window = character(0)))
  }
  out <- do.call(rbind, rows)
  out$position <- as.integer(out$position)
  out
}

# Counts and Fisher tests of each kinase: `hit` a logical vector per row of
# `scores`, `fg` and `bg` site ids.
ref_enrichment <- function(scores, hit, fg, bg) {
  kinases <- unique(as.character(scores$matrix))
  out <- lapply(kinases, function(k) {
    rows <- as.character(scores$matrix) == k
    hits <- unique(scores$seqId[rows & hit])
    a <- sum(fg %in% hits)
    b <- sum(bg %in% hits)
    tab <- matrix(c(a, b, length(fg) - a, length(bg) - b), 2)
    data.frame(kinase = k, fgHits = a, fgTotal = length(fg), bgHits = b,
               bgTotal = length(bg),
               log2FF = log2((max(a, 0.5) / length(fg)) / (max(b, 0.5) / length(bg))),
               pEnriched = fisher.test(tab, alternative = "greater")$p.value,
               pDepleted = fisher.test(tab, alternative = "less")$p.value)
  })
  out <- do.call(rbind, out)
  out$padjEnriched <- p.adjust(out$pEnriched, "BH")
  out$padjDepleted <- p.adjust(out$pDepleted, "BH")
  out
}

# A random scores table in the layout of scoreMatrices(reference = ): kinases
# block by block, the sites in the same order in each, ranks by percentile.
random_scores <- function(n_kinases, n_sites, seed) {
  withr::with_seed(seed, {
    kinases <- paste0("K", seq_len(n_kinases))
    sites <- paste0("site", seq_len(n_sites))
    percentile <- matrix(round(runif(n_kinases * n_sites, 0, 100)), n_sites, n_kinases)
    rank <- t(apply(-percentile, 1, rank, ties.method = "first"))
    data.frame(matrix = factor(rep(kinases, each = n_sites), levels = kinases),
               score = as.vector(percentile) / 10 - 3, seqId = rep(sites, n_kinases),
               percentile = as.vector(percentile), rank = as.integer(as.vector(rank)),
               stringsAsFactors = FALSE)
  })
}

# The running-sum enrichment score of the sites `in_set` (logical, one per
# site) among sites ranked by `logFC` from the highest down (ties in the given
# order), walked step by step: a site of the set adds |logFC|^weight over the
# set's total, any other site takes 1 / (n - k) away. Gives the score (the
# largest deviation, the positive one on a tie) and the leading edge (the
# set's sites down to the first peak, or up from the last trough), as site
# indices, the most extreme first.
ref_running_sum <- function(logFC, in_set, weight = 1) {
  ranking <- order(-logFC)
  n <- length(logFC)
  k <- sum(in_set)
  total <- sum(abs(logFC[in_set])^weight)
  walk <- numeric(n)
  value <- 0
  for (j in seq_len(n)) {
    site <- ranking[j]
    if (in_set[site]) {
      value <- value + abs(logFC[site])^weight / total
    } else {
      value <- value - 1 / (n - k)
    }
    walk[j] <- value
  }
  top <- max(0, walk)
  bottom <- min(0, walk)
  # A tie of the two deviations, told apart from the walk's rounding.
  if (signif(top, 12) >= signif(-bottom, 12)) {
    peak <- which(walk == top)[1]
    edge <- ranking[seq_len(peak)]
    list(score = top, edge = edge[in_set[edge]])
  } else {
    trough <- max(which(walk == bottom))
    edge <- rev(ranking[(trough + 1):n])
    list(score = bottom, edge = edge[in_set[edge]])
  }
}
