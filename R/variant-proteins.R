protein_effects <- function(...) stop("todo")
