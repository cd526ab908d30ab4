// MRI scripts: a line-oriented command language whose commands fill lists of
// section names and settings; mri_draw_tree turns them into ordinary output
// section statements at the end of the script.
#pragma once

union exp_node;

void mri_output_section(const char *name, exp_node *vma);
void mri_only_load(const char *name);
void mri_order(const char *name);
void mri_align(const char *name, exp_node *exp);
void mri_alignmod(const char *name, exp_node *exp);
void mri_alias(const char *want, const char *is, int isn);
void mri_base(exp_node *exp);
void mri_load(const char *name);
void mri_name(const char *name);
void mri_format(const char *name);
void mri_public(const char *name, exp_node *exp);
void mri_truncate(unsigned int exp);
void mri_draw_tree();

// Forgets every list (tests read several scripts in one run).
void mri_reset();
