// Anchor of the internal units library; the units themselves live in */units/.
